/* global window, parent */
// Runs inside an iframe of the fixture page: posts straight to the bridge's
// message handler and tells the page how the host answered.
const tell = (text) => parent.postMessage({ frameIpc: text }, '*');
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers && handlers.orvanta;
if (!handler) {
  tell('no handler');
} else {
  handler.postMessage(JSON.stringify({ command: 'fixture_echo', args: { from: 'frame' } })).then(
    (answer) => tell(`resolved ${answer}`),
    (error) => tell(`rejected ${error && error.message ? error.message : error}`),
  );
}
