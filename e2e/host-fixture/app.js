/* global window, document, location, localStorage, fetch, Blob, URL, URLSearchParams, setTimeout, console */
// Exercises the host from inside the page and reports each result as one line
// ("name: value") through the host's test report channel.
const report = (name, value) => {
  const text = `${name}: ${typeof value === 'string' ? value : JSON.stringify(value)}`;
  if (window.__orvantaReport) window.__orvantaReport(text);
  else console.log(text);
};

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error }),
  );
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Loads /frame.html in an iframe and waits for what the bridge told it.
const frameBridgeAnswer = () =>
  new Promise((resolve) => {
    window.addEventListener('message', (event) => {
      if (event.data && event.data.frameIpc) resolve(event.data.frameIpc);
    });
    setTimeout(() => resolve('no answer'), 10_000);
    const frame = document.createElement('iframe');
    frame.src = '/frame.html';
    document.body.appendChild(frame);
  });

const invoke = (command, args) =>
  window.__orvantaIpc
    ? settle(window.__orvantaIpc.invoke(command, args))
    : Promise.resolve({ rejected: 'no bridge' });

async function main() {
  const params = new URLSearchParams(location.search);
  // A clicked notification asks the page to open its route.
  window.addEventListener('orvanta-open-route', (event) => report('opened-route', event.detail));
  report('module-script', 'ran');
  report('inline-script', window.inlineRan === true ? 'ran' : 'blocked');

  // A script the page injects at run time: the policy must block it.
  const injected = document.createElement('script');
  injected.textContent = 'window.injectedRan = true;';
  document.head.appendChild(injected);
  report('injected-script', window.injectedRan === true ? 'ran' : 'blocked');

  const visits = Number(localStorage.getItem('fixture-visits') ?? '0') + 1;
  localStorage.setItem('fixture-visits', String(visits));
  report('visits', visits);

  report('echo', await invoke('fixture_echo', { text: '你好', n: 2 }));
  report('unknown', await invoke('no_such_command', {}));
  report('open-ftp', await invoke('open_external', { path: 'ftp://example.com/file' }));
  report('open-https', await invoke('open_external', { path: 'https://example.com/direct' }));
  report('read-config', await invoke('read_config', {}));
  report('http-no-url', await invoke('http_request', { method: 'GET' }));
  report(
    'http-headers-object',
    await invoke('http_request', {
      url: 'http://127.0.0.1:1/',
      method: 'GET',
      headers: { a: 'b' },
    }),
  );

  const models = await fetch('/models.json');
  report('models', { type: models.headers.get('content-type'), body: await models.json() });

  const platform = params.get('platform');
  if (platform) {
    try {
      const answer = await fetch(`${platform}/ping`);
      report('platform-fetch', { status: answer.status, body: await answer.text() });
    } catch (error) {
      report('platform-fetch', { error: String(error) });
    }
  }

  // A click on a link that opens a new window goes to the default browser instead.
  document.getElementById('blank-link').click();

  const download = params.get('download');
  if (download) {
    const blob = new Blob(['downloaded by the page\n'], { type: 'text/plain' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = download;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
    report('download-started', download);
  }
  report('frame-ipc', await frameBridgeAnswer());

  // The window stays on the app: a web address goes to the browser instead,
  // any other one nowhere.
  const here = location.href;
  location.href = 'https://example.com/navigated';
  await sleep(300);
  location.href = 'ftp://example.com/navigated';
  await sleep(300);
  report('after-navigation', location.href === here ? 'stayed' : location.href);

  // The edit menu's shortcuts act on this field (the test types into it).
  const field = document.getElementById('field');
  field.addEventListener('input', () => report('field', field.value));
  field.focus();
  // The view menu's zoom shows in the width of the page's viewport, in CSS pixels.
  report('viewport-width', window.innerWidth);
  window.addEventListener('resize', () => report('viewport-width', window.innerWidth));
  const notice = params.get('notify');
  if (notice) report('notify', await invoke('notify', JSON.parse(notice)));
  report('done', true);
}

main().catch((error) => report('fixture-error', String(error)));
