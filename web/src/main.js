import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { useGlobalStore } from "./store/global";
import "./style.css";

const app = createApp(App);
app.use(createPinia());
useGlobalStore();
app.mount("#app");
