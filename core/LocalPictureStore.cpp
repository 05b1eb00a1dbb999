#include "core/KelvoryAudioProcessor.h"

bool KelvoryAudioProcessor::addLocalPicture (const juce::String&, const juce::String&, nlohmann::json) { return false; }
bool KelvoryAudioProcessor::addLocalPictureFromUi (const juce::String&, const juce::String&) { return false; }
void KelvoryAudioProcessor::moveLocalPictureToPosition (const juce::String&, int) {}
void KelvoryAudioProcessor::rotateLocalPicture (const juce::String&, bool) {}
void KelvoryAudioProcessor::deleteLocalPicture (const juce::String&) {}
void KelvoryAudioProcessor::editLocalDescription (const juce::String&, const juce::String&) {}
nlohmann::json KelvoryAudioProcessor::getLocalPicturesJson() { return nullptr; }
