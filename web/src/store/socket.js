// Websocket actions of the store "global". The connection to the cloud service lives in its own
// module; until it is built these actions leave the socket fields as they are.
export const socketActions = {
  connectSocket() {},
  disconnectSocket() {},
  updatedLocalChannelTitle(title) {
    void title;
  },
};
