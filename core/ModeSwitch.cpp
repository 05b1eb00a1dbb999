#include "core/KelvoryAudioProcessor.h"

bool KelvoryAudioProcessor::canToggleMode() { return false; }
void KelvoryAudioProcessor::toggleMode (int) {}
