import { onMounted, watch } from "vue";

// Keeps a <dialog> in step with a store flag: each change of the flag opens or closes it once.
// A dialog closed by the browser itself (the Escape key) hands the flag back through `toggle`.
export function useModalFlag(dialog, flag, toggle) {
  const apply = (open) => {
    const element = dialog.value;
    if (!element) return;
    if (open && !element.open) element.showModal();
    else if (!open && element.open) element.close();
  };
  watch(flag, apply);
  onMounted(() => apply(flag()));
  return {
    onClose() {
      if (flag()) toggle();
    },
  };
}
