// Websocket actions of the store "global": the Phoenix channels socket through which the cloud
// service relays the phone's pictures to an instance in local mode.
import { markRaw } from "vue";
import { Socket } from "phoenix";
import { callNative } from "../bridge/juce";
import {
  defaultTrackTitle,
  laterReconnectWaitMs,
  maxReconnectTries,
  reconnectWaitsMs,
  socketProtocolVersion,
} from "../cloud/constants";

// The wait before the n-th reconnect try, or null from the try at which the socket gives up.
export function reconnectWaitMs(tries) {
  if (tries >= maxReconnectTries) return null;
  return reconnectWaitsMs[tries - 1] ?? laterReconnectWaitMs;
}

const present = (value) => value !== undefined && value !== null && value !== "";

// The socket's opening: channels of an earlier opening are left, and both channels are joined
// anew when the account and the instance are known.
function openChannels(store, socket) {
  store.socketConnected = true;
  for (const field of ["localChannel", "localInstanceChannel"]) {
    store[field]?.leave();
    store[field] = null;
  }

  const accountId = store.status.userAccountId;
  const instanceId = store.parameters.uniqueId;
  if (!present(accountId) || !present(instanceId) || instanceId === 0) return;

  const local = socket.channel(`local:${accountId}`, {
    presence: true,
    instance_id: instanceId,
    title: store.parameters.localTrackTitle || defaultTrackTitle,
  });
  local.join();
  const instance = socket.channel(`local_instance:${accountId}_${instanceId}`);
  // The payload goes to the native side as it came: the native side checks it.
  instance.on("new_picture", (payload) => callNative("onlineLocalPictureReceived", payload));
  instance.join();
  store.localChannel = markRaw(local);
  store.localInstanceChannel = markRaw(instance);
}

function createSocket(store) {
  const socket = new Socket(store.appProperties.wsUrl, {
    params: { token: store.appProperties.userToken },
    vsn: socketProtocolVersion,
    reconnectAfterMs(tries) {
      const wait = reconnectWaitMs(tries);
      if (wait !== null) return wait;
      // Give up: the library has just scheduled this try; cancel it before it runs.
      queueMicrotask(() => socket.disconnect());
      return laterReconnectWaitMs;
    },
  });
  // A socket replaced by a newer one no longer speaks for the store.
  const isCurrent = () => store.socket === null || store.socket === socket;
  socket.onOpen(() => {
    if (store.socket === socket) openChannels(store, socket);
  });
  socket.onClose(() => {
    console.log("close");
    if (isCurrent()) store.socketConnected = false;
  });
  socket.onError((error) => console.log("error", error));
  return markRaw(socket);
}

// Connects at once. A socket waiting to reconnect still holds its failed connection, and its own
// connect() would do nothing until the wait of its schedule is over (up to 2000 s); one that is
// opening already is left to finish.
function connectNow(socket) {
  if (socket.conn && socket.connectionState() !== "connecting") socket.disconnect();
  socket.connect();
}

export const socketActions = {
  connectSocket() {
    if (this.status.logged === true && present(this.appProperties.userToken) && !this.socket)
      this.socket = createSocket(this);
    if (this.socket && !this.socket.isConnected()) connectNow(this.socket);
  },

  disconnectSocket() {
    if (!this.socket) return;
    if (this.localChannel) {
      this.localChannel.leave();
      this.localChannel = null;
    }
    if (this.localInstanceChannel) {
      this.localInstanceChannel.leave();
      this.localInstanceChannel = null;
    }
    this.socket.disconnect();
    this.socket = null;
  },

  updatedLocalChannelTitle(title) {
    if (!this.socketConnected || !this.localChannel) this.connectSocket();
    if (this.localChannel) this.localChannel.push("update_track", { title });
  },
};
