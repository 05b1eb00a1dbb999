#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::timerCallback() {}
