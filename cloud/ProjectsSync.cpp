#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::syncProjects() {}
void KelvoryAudioProcessor::setProjects (nlohmann::json) {}
