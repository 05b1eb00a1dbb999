import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { useGlobalStore } from "../src/store/global";

// Each test starts from the native items it names and a fresh store; `unmountAll` (in afterEach)
// unmounts every component the test mounted.
export function storeMounting() {
  let pinia = null;
  let wrappers = [];
  return {
    setUp(items = {}) {
      window.__fakeJuce.setItems(items);
      pinia = createPinia();
      setActivePinia(pinia);
      return useGlobalStore();
    },
    mountWithStore(component, options = {}) {
      const wrapper = mount(component, { global: { plugins: [pinia] }, attachTo: document.body, ...options });
      wrappers.push(wrapper);
      return wrapper;
    },
    unmount(wrapper) {
      wrapper.unmount();
      wrappers = wrappers.filter((each) => each !== wrapper);
    },
    unmountAll() {
      wrappers.forEach((wrapper) => wrapper.unmount());
      wrappers = [];
    },
    pinia: () => pinia,
    forgetPinia() {
      pinia = null;
    },
  };
}
