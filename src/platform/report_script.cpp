/*
 * Supplies JavaScript that sends policy violations, page errors and visible text as strings to the
 * orvantaReport message handler, and does nothing where that handler is absent.
 */
#include "platform/shell.h"

namespace orvanta::platform {

std::string page_report_script() {
  // Text is compared after whitespace is collapsed and cut to 300 characters, so a change further
  // down goes unreported. Polling every 250 ms ends after 60 seconds.
  return R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvantaReport;
  if (!channel) return;
  const report = (text) => channel.postMessage(String(text));
  window.__orvantaReport = report;
  document.addEventListener('securitypolicyviolation', (e) =>
    report(`csp-violation: ${e.violatedDirective} ${e.blockedURI || 'inline'}`));
  window.addEventListener('error', (e) => report(`page-error: ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => report(`page-rejection: ${e.reason}`));
  // The visible text, whenever it changes, for checks that need to see a screen.
  let last = '';
  const poll = setInterval(() => {
    const text = document.body ? document.body.innerText.replace(/\s+/g, ' ').trim().slice(0, 300) : '';
    if (text !== last) {
      last = text;
      report(`text: ${text}`);
    }
  }, 250);
  setTimeout(() => clearInterval(poll), 60000);
})();
)JS";
}

}  // namespace orvanta::platform
