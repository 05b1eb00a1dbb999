import { computed, ref, watch } from "vue";
import debounce from "lodash/debounce";
import { useGlobalStore } from "../store/global";
import { callNative } from "../bridge/juce";
import { editDelayMs } from "../utils/constants";

// A settings field the user types into. From the first keystroke it shows the typed text, whatever
// settings updates arrive, until the native side has answered the value it was sent: an update
// for another key (a check box, the sync timer) must not overwrite text still being typed.
// `storedText` gives the field's text from the store's settings; `valueOf` turns typed text into
// the value to send, or undefined when there is nothing to send.
export function useSettingDraft(key, storedText, valueOf) {
  const store = useGlobalStore();
  const draft = ref(null);
  let sendPending = false;
  let sentText = null;

  const send = debounce((value, text) => {
    sendPending = false;
    sentText = text;
    callNative("editAppProperty", key, value);
  }, editDelayMs);

  // The answer to a send: the field shows the stored value again, unless the user has typed on.
  watch(
    () => store.appProperties,
    () => {
      if (sendPending || draft.value === null || draft.value !== sentText) return;
      draft.value = null;
      sentText = null;
    },
  );

  function type(text) {
    draft.value = text;
    const value = valueOf(text);
    if (value === undefined) return;
    // The native side keeps the value at once, in case the window closes within the delay.
    callNative("keepDraft", "setting", key, value);
    sendPending = true;
    send(value, text);
  }

  return { text: computed(() => draft.value ?? storedText()), type };
}
