// Shared script of the demo workspace: navigation bar, what the page can see of the desktop app (address, user
// agent, the five channels), a focus-event counter, and the incoming-shares panel of the chat page.
// Everything the page observes is also posted to /__report, so end-to-end tests can read it from the site's log.
'use strict';

(() => {
  const SUFFIX = 'PelmirDesktopFiles/1 PelmirMediaAccess/1';
  const PAGES = [['/', 'Home'], ['/Chat', 'Chat'], ['/MyTasks', 'My tasks'], ['/Calendar', 'Calendar'],
                 ['/Inbox', 'Inbox'], ['/Meet', 'Meet']];
  const CHUNK_LIMIT = 524288;

  function uuid() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID().toUpperCase();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, x => x.toString(16).padStart(2, '0')).join('').toUpperCase();
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }

  // A fixed, well-formed attachment id: "exists" answers false for it until something is saved under it.
  const SAMPLE_FILE_ID = '5e1f0c3a9b2d4e6f8a7c0b1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5';

  const CHANNELS = [
    ['pelmirWidgets', () => [{method: 'available'}]],
    ['pelmirIncomingShares', () => [{method: 'list'}]],
    ['pelmirSavedFiles', () => [{method: 'exists', id: SAMPLE_FILE_ID}]],
    ['pelmirMediaAccess', () => [{action: 'retry', kind: 'microphone'}]],
    ['pelmirTransferActivity', () => { const id = uuid(); return [{id, action: 'begin'}, {id, action: 'end'}]; }],
  ];

  function handler(name) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const h = handlers && handlers[name];
    return h && typeof h.postMessage === 'function' ? h : null;
  }

  async function post(name, body) {
    const h = handler(name);
    if (!h) throw new Error(`The channel ${name} is not available`);
    return h.postMessage(body);
  }

  function errorText(e) {
    return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  }

  function report(body) {
    return fetch(new URL('/__report', document.baseURI), {
      method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(body), keepalive: true,
    }).catch(() => {});
  }

  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === 'class') node.className = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c);
    return node;
  }

  function show(value) {
    return value === undefined ? '(no value)' : JSON.stringify(value);
  }

  function bytesText(n) {
    if (n < 1024) return `${n} B`;
    if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
    return `${(n / 1048576).toFixed(1)} MB`;
  }

  function navBar() {
    const bar = el('nav', {class: 'topbar'},
      el('span', {class: 'brand'}, el('span', {class: 'logo'}, 'P'), 'Pelmir workspace'));
    for (const [path, label] of PAGES) {
      bar.append(el('a', {href: path, class: location.pathname === path ? 'current' : ''}, label));
    }
    document.body.prepend(bar);
  }

  function aboutCard() {
    const hasSuffix = navigator.userAgent.includes(SUFFIX);
    return el('section', {class: 'card', id: 'about'}, el('h2', {}, 'This page'),
      el('dl', {class: 'facts'},
        el('dt', {}, 'Address'), el('dd', {id: 'address'}, location.href),
        el('dt', {}, 'User agent'), el('dd', {id: 'user-agent'}, navigator.userAgent),
        el('dt', {}, 'Desktop app'),
        el('dd', {id: 'has-suffix', class: hasSuffix ? 'yes' : 'no'},
          hasSuffix ? `yes (${SUFFIX})` : 'no')));
  }

  async function runSample(name, out) {
    const lines = [];
    out.classList.remove('error');
    for (const body of CHANNELS.find(c => c[0] === name)[1]()) {
      try {
        lines.push(`→ ${JSON.stringify(body)}\n← ${show(await post(name, body))}`);
      } catch (e) {
        lines.push(`→ ${JSON.stringify(body)}\n✗ ${errorText(e)}`);
        out.classList.add('error');
        break;
      }
    }
    out.textContent = lines.join('\n');
    report({event: 'sample', page: location.pathname, channel: name, output: out.textContent});
  }

  function channelsCard() {
    const card = el('section', {class: 'card', id: 'channels'}, el('h2', {}, 'Channels'));
    for (const [name] of CHANNELS) {
      const present = !!handler(name);
      const out = el('div', {class: 'out', id: `out-${name}`});
      card.append(el('div', {class: 'channel', id: `channel-${name}`},
        el('div', {},
          el('div', {class: 'name'}, name),
          el('span', {class: present ? 'yes' : 'no'}, present ? 'postMessage available' : 'not available')),
        el('div', {}, el('button', {id: `try-${name}`, onclick: () => runSample(name, out)}, 'Try')),
        out));
    }
    return card;
  }

  const focusState = {count: 0};
  function focusCard() {
    const count = el('div', {class: 'big', id: 'focus-count'}, '0');
    const last = el('div', {class: 'muted', id: 'focus-last'}, 'No focus event yet');
    // The desktop app signals new shares with a synthetic focus event (not trusted); the engine's own focus
    // events, when the window is activated, are trusted.
    window.addEventListener('focus', (event) => {
      focusState.count += 1;
      count.textContent = String(focusState.count);
      last.textContent = `Last one at ${new Date().toLocaleTimeString()} (${event.isTrusted ? 'window' : 'script'})`;
      report({event: 'focus', page: location.pathname, count: focusState.count, trusted: event.isTrusted});
    });
    return el('section', {class: 'card', id: 'focus'}, el('h2', {}, 'Focus events on window'), count, last);
  }

  // Incoming shares: list, read every file in Base64 chunks until its size or an empty chunk, then acknowledge.
  function decodeBase64(text) {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }

  async function readSharedFile(id, index, size) {
    const parts = [];
    let offset = 0;
    while (offset < size) {
      const reply = await post('pelmirIncomingShares', {method: 'read', id, index, offset});
      const data = reply && typeof reply.data === 'string' ? reply.data : '';
      if (!data) break;
      const bytes = decodeBase64(data);
      if (bytes.length > CHUNK_LIMIT) throw new Error(`A chunk of ${bytes.length} bytes is larger than allowed`);
      parts.push(bytes);
      offset += bytes.length;
    }
    const all = new Uint8Array(offset);
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    return all;
  }

  async function sha256(bytes) {
    if (!(window.crypto && crypto.subtle)) return null;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, x => x.toString(16).padStart(2, '0')).join('');
  }

  function shareView(share) {
    const box = el('div', {class: 'share'},
      el('div', {}, el('strong', {}, share.text || '(no text)'), ' ', el('span', {class: 'tag'}, share.id)));
    for (const f of share.files) {
      box.append(el('div', {class: 'muted'},
        `${f.name} · ${f.type} · ${bytesText(f.size)} · received ${bytesText(f.received)}`));
      if (f.preview) box.append(el('pre', {}, f.preview));
    }
    return box;
  }

  const sharesState = {busy: false, again: false};
  async function collectShares(reason) {
    if (sharesState.busy) { sharesState.again = true; return; }
    sharesState.busy = true;
    const status = document.getElementById('shares-status');
    const list = document.getElementById('shares-list');
    try {
      do {
        sharesState.again = false;
        status.textContent = 'Looking for shares…';
        const listed = await post('pelmirIncomingShares', {method: 'list'});
        const shares = listed && Array.isArray(listed.shares) ? listed.shares : [];
        const collected = [];
        for (const share of shares) {
          const files = [];
          for (let index = 0; index < share.files.length; index++) {
            const f = share.files[index];
            const bytes = await readSharedFile(share.id, index, f.size);
            const text = /^text\//.test(f.type) ? new TextDecoder().decode(bytes.slice(0, 400)) : '';
            files.push({name: f.name, type: f.type, size: f.size, received: bytes.length,
                        sha256: await sha256(bytes), preview: text});
          }
          await post('pelmirIncomingShares', {method: 'acknowledge', id: share.id});
          const done = {id: share.id, text: share.text, files};
          collected.push(done);
          list.prepend(shareView(done));
        }
        status.textContent = shares.length ? `Collected ${shares.length} share(s) at ${new Date().toLocaleTimeString()}`
                                           : 'No shares waiting';
        report({event: 'incoming-shares', page: location.pathname, reason,
                shares: collected.map(s => ({...s, files: s.files.map(({preview, ...rest}) => rest)}))});
      } while (sharesState.again);
    } catch (e) {
      status.textContent = `Could not collect shares: ${errorText(e)}`;
      report({event: 'incoming-shares', page: location.pathname, reason, error: errorText(e)});
    } finally {
      sharesState.busy = false;
    }
  }

  function sharesCard() {
    return el('section', {class: 'card wide', id: 'incoming-shares'},
      el('h2', {}, 'Incoming shares'),
      el('p', {class: 'muted', id: 'shares-status'}, 'Shares from other programs appear here.'),
      el('button', {id: 'collect-shares', onclick: () => collectShares('button')}, 'Check now'),
      el('div', {id: 'shares-list'}));
  }

  // A widget snapshot built from the demo figures. Its time is the user's, in their locale, without seconds.
  function widgetSnapshot() {
    const until = Date.now() + 3600 * 1000;
    const updated = `Updated ${new Date().toLocaleTimeString(undefined, {hour: 'numeric', minute: '2-digit'})}`;
    const card = (title, value, label, detail, path, extra = {}) =>
      ({title, value, label, detail, updated, validUntil: until, path, actions: [], ...extra});
    return {
      version: 1, language: document.documentElement.lang === 'fa' ? 'fa' : 'en',
      appearance: {accent: '#5b5bd6', surface: '#ffffff', text: '#1c1d22', muted: '#6b6f7b',
                   warning: '#b86e00', info: '#2a7bd6', soft: '#ecebfd'},
      validUntil: until, refresh: 'Open Pelmir to refresh', open: '/',
      cards: {
        today: card('Today', '4', 'tasks due', '', '/MyTasks?tab=today-overdue',
                    {secondaryValue: '2', secondaryLabel: 'overdue', warning: true}),
        meetings: card('Meetings', '10:30', 'Design review', 'Room 2 · 45 min', '/Meet'),
        inbox: card('Inbox', '7', 'unread', '', '/Inbox'),
        quick: card('Quick actions', '', '', '', '/MyTasks', {actions: [
          {label: 'New task', path: '/MyTasks?widgetAction=new-task', icon: 'add'},
          {label: 'Calendar', path: '/Calendar', icon: 'calendar'},
          {label: 'Inbox', path: '/Inbox', icon: 'inbox'}]}),
      },
    };
  }

  async function publishWidgets(out) {
    try {
      const reply = await post('pelmirWidgets', {method: 'write', json: JSON.stringify(widgetSnapshot())});
      if (out) out.textContent = `Published: ${show(reply)}`;
    } catch (e) {
      if (out) out.textContent = `Could not publish: ${errorText(e)}`;
    }
  }

  window.pelmirDemo = {post, report, uuid, collectShares, widgetSnapshot, errorText, handler, focusState};

  document.addEventListener('DOMContentLoaded', () => {
    navBar();
    const main = document.querySelector('main');
    const panel = el('div', {class: 'grid', id: 'desktop'}, aboutCard(), channelsCard(), focusCard());
    main.append(el('h2', {style: 'margin: 28px 0 12px; font-size: 17px'}, 'Desktop app'), panel);
    const slot = document.getElementById('shares-slot');
    if (slot) {
      slot.replaceWith(sharesCard());
      window.addEventListener('focus', () => collectShares('focus'));
      if (new URLSearchParams(location.search).get('incomingShare') === '1') collectShares('link');
    }
    const publish = document.getElementById('publish-widgets');
    if (publish) publish.addEventListener('click', () => publishWidgets(document.getElementById('publish-out')));
    // As a real workspace does: every page publishes its figures when it loads in the app, so a widget placed
    // meanwhile never asks for Pelmir to be opened while it is open. The button publishes again.
    if (handler('pelmirWidgets')) publishWidgets(document.getElementById('publish-out'));
  });

  window.addEventListener('load', () => {
    report({event: 'load', page: location.pathname, href: location.href,
            userAgentHasSuffix: navigator.userAgent.includes(SUFFIX),
            channels: Object.fromEntries(CHANNELS.map(([n]) => [n, !!handler(n)]))});
  });
})();
