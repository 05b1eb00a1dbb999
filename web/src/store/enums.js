export const ToastType = Object.freeze({ Success: "success", Error: "error", Info: "info" });
export const AppMode = Object.freeze({ Cloud: 1, Local: 2 });
export const AlertStatus = Object.freeze({ Info: "info", Warning: "warning", Error: "error" });
