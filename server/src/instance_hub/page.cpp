// The hub page. The script builds every piece of data into the page with
// textContent and DOM properties, never as markup.
#include "instance_hub/page.h"

namespace orvanta::hub {

const std::string_view kPage = R"HTML(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>实例导航</title>
<link rel="stylesheet" href="/hub/hub.css">
<script src="/hub/hub.js" defer></script>
</head>
<body>
<header>
  <h1>实例导航</h1>
  <div id="account" hidden>
    <span id="user"></span>
    <button type="button" id="logout">退出登录</button>
  </div>
</header>
<main>
  <p id="message" role="alert"></p>
  <form id="signin" hidden>
    <h2>手机验证码登录</h2>
    <label for="phone">手机号</label>
    <input id="phone" name="phone" type="tel" inputmode="numeric" maxlength="11"
           autocomplete="tel" placeholder="手机号" required>
    <label for="code">验证码</label>
    <div class="code-row">
      <input id="code" name="code" inputmode="numeric" maxlength="6"
             autocomplete="one-time-code" placeholder="验证码" required>
      <button type="button" id="send">获取验证码</button>
    </div>
    <button type="submit" id="submit">登录</button>
  </form>
  <div id="lists" hidden>
    <section>
      <h2>我的实例</h2>
      <ul id="own"></ul>
      <p id="own-empty" class="empty" hidden>暂无实例</p>
    </section>
    <section>
      <h2>平台托管实例</h2>
      <ul id="managed"></ul>
      <p id="managed-empty" class="empty" hidden>暂无托管实例</p>
    </section>
  </div>
</main>
</body>
</html>
)HTML";

const std::string_view kStyle = R"CSS(:root {
  color-scheme: light dark;
  --bg: #f4f5f7;
  --fg: #1f2329;
  --muted: #555b66;
  --card: #ffffff;
  --border: #d0d4da;
  --accent: #1a56c4;
  --accent-fg: #ffffff;
  --ok: #146c2e;
  --warn: #8a4b00;
  --bad: #b3261e;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #141518;
    --fg: #e8eaed;
    --muted: #a9aeb6;
    --card: #1f2125;
    --border: #3b3e44;
    --accent: #8ab4f8;
    --accent-fg: #0f1420;
    --ok: #81c995;
    --warn: #f6c26b;
    --bad: #f28b82;
  }
}
* { box-sizing: border-box; }
body {
  margin: 0;
  background: var(--bg);
  color: var(--fg);
  font: 15px/1.5 system-ui, "PingFang SC", "Noto Sans CJK SC", "Microsoft YaHei", sans-serif;
}
header {
  display: flex;
  align-items: center;
  justify-content: space-between;
  padding: 12px 24px;
  background: var(--card);
  border-bottom: 1px solid var(--border);
}
h1 { font-size: 20px; margin: 0; }
h2 { font-size: 16px; margin: 0 0 12px; }
main { max-width: 760px; margin: 24px auto; padding: 0 16px; }
#account { display: flex; gap: 12px; align-items: center; }
#account[hidden], [hidden] { display: none; }
form, section {
  background: var(--card);
  border: 1px solid var(--border);
  border-radius: 8px;
  padding: 20px;
  margin-bottom: 16px;
}
form { display: grid; gap: 8px; max-width: 380px; margin: 0 auto; }
label { color: var(--muted); font-size: 13px; }
input {
  font: inherit;
  color: var(--fg);
  background: var(--bg);
  border: 1px solid var(--border);
  border-radius: 6px;
  padding: 8px 10px;
  width: 100%;
}
.code-row { display: flex; gap: 8px; }
button {
  font: inherit;
  cursor: pointer;
  border-radius: 6px;
  padding: 8px 14px;
  border: 1px solid var(--accent);
  background: var(--card);
  color: var(--accent);
  white-space: nowrap;
}
button[type="submit"] { background: var(--accent); color: var(--accent-fg); }
button:disabled { cursor: default; opacity: 0.6; }
#message { min-height: 1.5em; margin: 0 0 12px; text-align: center; color: var(--bad); }
ul { list-style: none; margin: 0; padding: 0; }
li {
  display: flex;
  gap: 12px;
  align-items: center;
  padding: 10px 0;
  border-top: 1px solid var(--border);
}
li:first-child { border-top: none; }
.name { flex: 1; overflow-wrap: anywhere; }
.status { font-size: 13px; color: var(--muted); }
.status.good { color: var(--ok); }
.status.busy { color: var(--warn); }
.status.bad { color: var(--bad); }
a { color: var(--accent); }
.empty, .no-link { color: var(--muted); }
)CSS";

const std::string_view kScript = R"JS('use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  // Status texts and their look, as the interface shows them.
  const OWN = {
    online: ['在线', 'good'],
    offline: ['离线', ''],
    busy: ['忙碌', 'busy'],
    restarting: ['重启中', 'busy'],
    degraded: ['降级', 'busy'],
  };
  const MANAGED = {
    creating: ['创建中', 'busy'],
    running: ['运行中', 'good'],
    stopped: ['已停止', 'busy'],
    error: ['错误', 'bad'],
    deleted: ['已删除', ''],
  };

  async function call(method, path, body) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch {
      return { status: 0, ok: false, data: null };
    }
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
    }
    return { status: response.status, ok: response.ok, data };
  }

  const say = (text) => { $('message').textContent = text; };
  const detail = (r, fallback) =>
    r.data && typeof r.data.detail === 'string' ? r.data.detail : fallback;

  function show(signedIn) {
    $('signin').hidden = signedIn;
    $('lists').hidden = !signedIn;
    $('account').hidden = !signedIn;
  }

  // Only web addresses become links.
  function webAddress(text) {
    try {
      const url = new URL(text);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
    } catch {
      return null;
    }
  }

  function row(item, looks) {
    const li = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = String(item.name ?? '');
    const look = Object.hasOwn(looks, item.status) ? looks[item.status] : [String(item.status), ''];
    const status = document.createElement('span');
    status.className = look[1] ? `status ${look[1]}` : 'status';
    status.textContent = look[0];
    li.append(name, status);
    const href = typeof item.console_url === 'string' ? webAddress(item.console_url) : null;
    if (href) {
      const link = document.createElement('a');
      link.href = href;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.textContent = '打开控制台';
      li.append(link);
    } else {
      const none = document.createElement('span');
      none.className = 'no-link';
      none.textContent = '无控制台地址';
      li.append(none);
    }
    return li;
  }

  function fill(listId, items, looks) {
    const list = $(listId);
    const rows = Array.isArray(items) ? items : [];
    list.replaceChildren(...rows.map((item) => row(item, looks)));
    $(`${listId}-empty`).hidden = rows.length > 0;
  }

  async function load() {
    const r = await call('GET', '/hub/api/instances');
    if (r.status === 401) {
      show(false);
      return;
    }
    if (!r.ok || !r.data) {
      say(detail(r, '加载实例失败，请稍后重试'));
      return;
    }
    say('');
    $('user').textContent = String(r.data.user ?? '');
    fill('own', r.data.instances, OWN);
    fill('managed', r.data.managed, MANAGED);
    show(true);
  }

  let countdown = null;
  function waitToResend(seconds) {
    const button = $('send');
    let left = seconds;
    button.disabled = true;
    button.textContent = `${left}s`;
    clearInterval(countdown);
    countdown = setInterval(() => {
      left -= 1;
      if (left > 0) {
        button.textContent = `${left}s`;
        return;
      }
      clearInterval(countdown);
      button.disabled = false;
      button.textContent = '获取验证码';
    }, 1000);
  }

  $('send').addEventListener('click', async () => {
    const phone = $('phone').value.trim();
    if (!/^1\d{10}$/.test(phone)) {
      say('请输入正确的手机号');
      return;
    }
    const r = await call('POST', '/api/auth/send-code', { phone, type: 'login' });
    if (!r.ok) {
      say(detail(r, '验证码发送失败，请稍后重试'));
      return;
    }
    say('验证码已发送');
    waitToResend(Number(r.data && r.data.resend_in) || 60);
  });

  $('signin').addEventListener('submit', async (event) => {
    event.preventDefault();
    const phone = $('phone').value.trim();
    const code = $('code').value.trim();
    $('submit').disabled = true;
    const r = await call('POST', '/hub/api/login', { phone, code });
    $('submit').disabled = false;
    if (!r.ok) {
      say(detail(r, '登录失败，请稍后重试'));
      return;
    }
    $('code').value = '';
    await load();
  });

  $('logout').addEventListener('click', async () => {
    const r = await call('POST', '/hub/api/logout');
    if (!r.ok) {
      say(detail(r, '退出登录失败，请稍后重试'));
      return;
    }
    fill('own', [], OWN);
    fill('managed', [], MANAGED);
    $('user').textContent = '';
    say('');
    show(false);
  });

  load();
})();
)JS";

}  // namespace orvanta::hub
