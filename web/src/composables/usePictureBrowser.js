import { computed, ref, watch } from "vue";
import debounce from "lodash/debounce";
import { callNative } from "../bridge/juce";
import { editDelayMs } from "../utils/constants";
import { wrappedIndex } from "../utils/localPictures";

// Browsing a list of pictures one at a time, with an editable description. Typed text goes to
// the picture it was typed for through `describeFunction`, 1000 ms after the last change, or at
// once when another picture is shown; each change also goes at once to the native side as the
// field's draft (`draftKind`), which it keeps in case the window closes before the delayed call.
export function usePictureBrowser(pictures, describeFunction, draftKind) {
  const index = ref(0);
  const current = computed(() => pictures.value[index.value] ?? null);
  // The picture whose description the user is typing, until they browse or leave the field: a
  // picture arriving or moving meanwhile does not put another picture under their text.
  let typingFor = null;

  watch(pictures, (list) => {
    const typedAt = typingFor === null ? -1 : list.findIndex((picture) => picture.id === typingFor);
    if (typedAt >= 0) index.value = typedAt;
    else if (list.length === 0 || index.value >= list.length) index.value = 0;
  });

  function step(offset) {
    typingFor = null;
    index.value = wrappedIndex(index.value, offset, pictures.value.length);
  }

  function endTyping() {
    typingFor = null;
  }

  const description = ref("");
  let pending = null;
  // Per picture, the texts sent whose echo has not come back yet, oldest first. An echo of an
  // older text (a slow round trip, a cloud edit still on its way) never replaces a newer one.
  const unanswered = new Map();
  const sendDescription = debounce(() => {
    if (!pending) return;
    callNative(describeFunction, pending.id, pending.text);
    unanswered.set(pending.id, [...(unanswered.get(pending.id) ?? []), pending.text]);
    pending = null;
  }, editDelayMs);

  function typeDescription(text) {
    description.value = text;
    pending = { id: current.value.id, text };
    typingFor = pending.id;
    callNative("keepDraft", draftKind, pending.id, text);
    sendDescription();
  }

  // The text the field shows for a picture: the last one sent for it until its echo arrives.
  function shownDescription(picture) {
    const stored = typeof picture?.description === "string" ? picture.description : "";
    const sent = unanswered.get(picture?.id);
    if (!sent) return stored;
    const echoed = sent.indexOf(stored);
    if (echoed >= 0) sent.splice(0, echoed + 1);
    if (sent.length > 0) return sent.at(-1);
    unanswered.delete(picture.id);
    return stored;
  }

  watch(
    current,
    (picture, previous) => {
      if (picture?.id !== previous?.id) sendDescription.flush();
      // The user's own text still on its way to the native side stays in the field.
      if (pending && pending.id === picture?.id) return;
      description.value = shownDescription(picture);
    },
    { immediate: true },
  );

  function openInFullscreen(id) {
    callNative("openInFullscreen", id);
  }

  return { index, current, step, description, typeDescription, endTyping, openInFullscreen };
}
