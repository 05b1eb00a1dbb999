import { ref } from "vue";
import { v4 as uuidv4 } from "uuid";
import { qrTokenApi } from "./qrTokenApi";
import { qrPollIntervalMs } from "./constants";

const hasValue = (value) => value !== undefined && value !== null && value !== "";

// One QR login attempt at a time: a new request id, the pairing code from `generate`, then a
// `validated` poll every 2000 ms until the service hands out the user token. Answers that come
// after their attempt has ended (success, a new attempt, stop) are dropped.
// `unreachable` is true once `generate` has failed (no answer within the requests' time-out, an
// error status, an answer that is not JSON): the attempt then shows no code until it is started
// again.
export function createLoginAttempt(onToken) {
  const answer = ref(null);
  const unreachable = ref(false);
  let attempt = null;

  function stop() {
    if (!attempt) return;
    clearInterval(attempt.timer);
    attempt = null;
  }

  function poll(current) {
    const token = current.answer?.token;
    if (!hasValue(token)) return;
    qrTokenApi.validated(current.requestId, token).then((result) => {
      if (attempt !== current) return;
      const jwt = result?.jwt;
      if (typeof jwt !== "string" || jwt === "") return;
      stop();
      onToken(jwt);
    });
  }

  function start() {
    stop();
    const current = { requestId: uuidv4(), answer: null, timer: null };
    attempt = current;
    answer.value = null;
    unreachable.value = false;
    qrTokenApi.generate(current.requestId).then((result) => {
      if (attempt !== current) return;
      if (result === null || typeof result !== "object") {
        unreachable.value = true;
        return;
      }
      current.answer = result;
      answer.value = result;
    });
    current.timer = setInterval(() => poll(current), qrPollIntervalMs);
  }

  return { answer, unreachable, start, stop };
}

// The "qrcode" of an answer as an image address, or null when it is not Base64 text.
export function qrImageAddress(answer) {
  const code = answer?.qrcode;
  if (typeof code !== "string" || code === "" || !/^[A-Za-z0-9+/]+={0,2}$/.test(code)) return null;
  return `data:image/png;base64,${code}`;
}
