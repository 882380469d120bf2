// zk-web's page: the units, their modules and values, live from
// /api/events; the history of one value from /api/history, drawn by
// Debian's dygraphs; writes through /api/write and the process calls, with
// the access token and a confirmation for each.
'use strict';

const state = {
  units: [],          // as /api/units gave them, kept up to date by the events
  writable: false,
  clockOffset: 0,     // server time minus ours, ms
  rows: new Map(),    // "unit/address/name" -> table row
  plot: null,         // {unit, address, name, label, unit, from, to, relative}
  graph: null,
  plotTimer: null,
};

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

function key(unit, address, name) { return `${unit}/${address}/${name}`; }
function serverNow() { return Date.now() + state.clockOffset; }

// The service formats each value by its description (the file's format, else
// the catalogue's), as every front end shows it.
function valueText(value) {
  if (!value.answered || value.text === undefined) return '—';
  return value.text;
}

function ageText(ms) {
  if (!(ms >= 0)) return '';
  if (ms < 10000) return (ms / 1000).toFixed(1) + ' s';
  if (ms < 120000) return Math.round(ms / 1000) + ' s';
  if (ms < 7200000) return Math.round(ms / 60000) + ' min';
  if (ms < 172800000) return Math.round(ms / 3600000) + ' h';
  return Math.round(ms / 86400000) + ' d';
}

// --- rendering ---------------------------------------------------------------

function render() {
  const root = document.getElementById('units');
  root.replaceChildren();
  state.rows.clear();
  for (const unit of state.units) root.append(renderUnit(unit));
  markSelected();
  document.getElementById('writes').textContent = state.writable ? 'writes allowed with the access token' : 'read-only';
}

function renderUnit(unit) {
  const modules = el('div', {class: 'modules'});
  for (const module of unit.modules || []) modules.append(renderModule(unit, module));
  if (!unit.modules || unit.modules.length === 0) {
    modules.append(el('p', {class: 'note', text: unit.state === 'up' ? 'Looking for modules…' : 'No modules known yet.'}));
  }
  return el('section', {class: 'unit', 'data-unit': unit.id},
    el('div', {class: 'unit-head'},
      el('h2', {text: unit.title}),
      el('span', {class: 'badge link-state', 'data-state': unit.state, text: linkText(unit)}),
      el('span', {class: 'note', text: unit.link}),
      el('span', {class: 'note stats', text: statisticsText(unit.statistics)})),
    modules);
}

function linkText(unit) {
  if (unit.state === 'up') return 'link up';
  if (unit.state === 'down') return 'link down' + (unit.reason ? ': ' + unit.reason : '');
  return 'connecting';
}

function statisticsText(s) {
  if (!s) return '';
  const share = s.questions ? (100 * s.errors / s.questions).toFixed(2) : '0.00';
  return `${s.questions} questions, ${share} % unanswered, ${s.lateReplies} late, ${s.strayFrames} stray`;
}

// A module whose polls ask nothing (no live values) tells nothing either way.
function moduleState(module) {
  if (!module.lastPoll) return 'idle';
  return module.answering ? 'answering' : 'silent';
}

function moduleStateText(module) {
  if (!module.lastPoll) return 'no live values';
  const share = Math.round(100 * (module.answerShare || 0));
  return (module.answering ? 'answering' : 'not answering') + ` · ${share} %`;
}

function renderModule(unit, module) {
  const title = `${module.address} · ${module.kindName || module.kind}` + (module.label ? ` · ${module.label}` : '');
  const table = el('table', {class: 'values'});
  for (const value of module.values || []) table.append(renderValue(unit, module, value));
  const card = el('article', {class: 'module', 'data-address': module.address, 'data-kind': module.kind,
                              'data-state': moduleState(module)},
    el('div', {class: 'module-head'},
      el('h3', {text: title}),
      el('span', {class: 'badge answer-state', 'data-state': moduleState(module), text: moduleStateText(module)})),
    table);
  if (module.recycle) {
    card.append(el('div', {class: 'recycle', text: recycleText(module.recycle)}));
  }
  if (state.writable) {
    const tools = el('div', {class: 'module-tools'});
    if ((module.writable || []).length > 0) {
      tools.append(el('button', {type: 'button', class: 'write', text: 'Write…',
                                 onclick: () => openWrite(unit, module)}));
    }
    if ((module.processes || []).includes('recycle')) {
      tools.append(el('button', {type: 'button', text: 'Recycle…', onclick: () => openRecycle(unit, module)}));
      tools.append(el('button', {type: 'button', text: 'Abort recycle', onclick: () => openAbort(unit, module)}));
    }
    if ((module.processes || []).includes('relayOff')) {
      tools.append(el('button', {type: 'button', text: 'Relay off…', onclick: () => openRelayOff(unit, module)}));
    }
    if (tools.childElementCount > 0) card.append(tools);
  }
  return card;
}

function recycleText(r) {
  if (r.running) return `Recycle: ${r.stage}, ${Math.round(100 * r.progress)} %`;
  return r.failed ? 'Recycle: the last run failed' : 'Recycle: idle';
}

function renderValue(unit, module, value) {
  const label = el('td', {class: 'label', text: value.label || value.name});
  if (value.label) label.append(el('small', {text: value.name}));
  const row = el('tr', {'data-unit': unit.id, 'data-address': module.address, 'data-name': value.name,
                        'data-quality': value.quality, title: 'Click for its history'},
    label,
    el('td', {class: 'value', text: valueText(value)}),
    el('td', {class: 'unit', text: value.unit || ''}),
    el('td', {class: 'age', 'data-time': value.time}));
  row.addEventListener('click', () => openPlot(unit, module, value));
  state.rows.set(key(unit.id, module.address, value.name), row);
  updateAge(row);
  return row;
}

function updateValue(row, value) {
  row.dataset.quality = value.quality;
  row.querySelector('td.value').textContent = valueText(value);
  row.querySelector('td.age').dataset.time = value.time;
  updateAge(row);
}

function updateAge(row) {
  const cell = row.querySelector('td.age');
  cell.textContent = ageText(serverNow() - Number(cell.dataset.time));
}

function findUnit(id) { return state.units.find((u) => u.id === id); }
function findModule(unit, address) { return (unit.modules || []).find((m) => m.address === address); }

function onValues(event) {
  const unit = findUnit(event.unit);
  const module = unit && findModule(unit, event.address);
  if (!module) return;
  module.values = event.values;
  module.answering = event.answering;
  module.lastPoll = event.now;
  const known = event.values.every((v) => state.rows.has(key(unit.id, module.address, v.name)));
  if (!known) {
    // A value not shown before (a list grew): draw the module anew.
    const card = document.querySelector(`section[data-unit="${CSS.escape(unit.id)}"] article[data-address="${module.address}"]`);
    if (card) {
      for (const v of event.values) state.rows.delete(key(unit.id, module.address, v.name));
      card.replaceWith(renderModule(unit, module));
      markSelected();
    }
    return;
  }
  for (const value of event.values) updateValue(state.rows.get(key(unit.id, module.address, value.name)), value);
}

function onStatus(event) {
  for (const status of event.units) {
    const unit = findUnit(status.id);
    if (!unit) continue;
    Object.assign(unit, {state: status.state, reason: status.reason, statistics: status.statistics});
    const section = document.querySelector(`section[data-unit="${CSS.escape(unit.id)}"]`);
    if (!section) continue;
    const badge = section.querySelector('.link-state');
    badge.dataset.state = unit.state;
    badge.textContent = linkText(unit);
    section.querySelector('.stats').textContent = statisticsText(unit.statistics);
    for (const moduleStatus of status.modules) {
      const module = findModule(unit, moduleStatus.address);
      if (!module) continue;
      Object.assign(module, moduleStatus);
      const card = section.querySelector(`article[data-address="${module.address}"]`);
      if (!card) continue;
      card.dataset.state = moduleState(module);
      const answer = card.querySelector('.answer-state');
      answer.dataset.state = moduleState(module);
      answer.textContent = moduleStateText(module);
      const recycle = card.querySelector('.recycle');
      if (recycle && module.recycle) recycle.textContent = recycleText(module.recycle);
    }
  }
}

// --- live updates -----------------------------------------------------------

function connect() {
  const live = document.getElementById('live');
  const source = new EventSource('/api/events');
  source.addEventListener('open', () => { live.dataset.state = 'live'; live.textContent = 'live'; });
  source.addEventListener('error', () => { live.dataset.state = 'lost'; live.textContent = 'reconnecting'; });
  source.addEventListener('units', (e) => {
    const data = JSON.parse(e.data);
    state.clockOffset = data.now - Date.now();
    state.units = data.units;
    state.writable = data.writable;
    document.getElementById('forget-token').hidden = !state.writable;
    render();
    openLinkedPlot();
  });
  source.addEventListener('values', (e) => {
    const data = JSON.parse(e.data);
    state.clockOffset = data.now - Date.now();
    onValues(data);
    if (plotFromLink) openLinkedPlot();
  });
  source.addEventListener('status', (e) => {
    const data = JSON.parse(e.data);
    state.clockOffset = data.now - Date.now();
    onStatus(data);
  });
}

// --- history ----------------------------------------------------------------

function toLocalInput(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function historyUrl(plot, format) {
  const q = new URLSearchParams({unit: plot.unit, address: plot.address, name: plot.name,
                                 from: Math.round(plot.from), to: Math.round(plot.to)});
  if (format) q.set('format', format);
  return '/api/history?' + q.toString();
}

function markSelected() {
  for (const row of state.rows.values()) row.classList.remove('selected');
  if (!state.plot) return;
  const row = state.rows.get(key(state.plot.unit, state.plot.address, state.plot.name));
  if (row) row.classList.add('selected');
}

// "#unit=U&address=A&name=N&last=SECONDS" (or &from=MS&to=MS) opens a plot:
// a link to a history, or a wall that shows one from the start.
let plotFromLink = (() => {
  const q = new URLSearchParams(location.hash.slice(1));
  if (!q.get('name')) return null;
  return {unit: q.get('unit'), address: Number(q.get('address')), name: q.get('name'),
          last: Number(q.get('last')) || 0, from: Number(q.get('from')), to: Number(q.get('to'))};
})();

function openLinkedPlot() {
  const link = plotFromLink;
  const unit = link && findUnit(link.unit);
  const module = unit && findModule(unit, link.address);
  const value = module && (module.values || []).find((v) => v.name === link.name);
  if (!value) return;
  plotFromLink = null;
  if (link.last) openPlot(unit, module, value, link.last * 1000);
  else if (link.from < link.to) openPlot(unit, module, value, 0, link.from, link.to);
  else openPlot(unit, module, value);
}

function linkToPlot() {
  const plot = state.plot;
  if (!plot) {
    history.replaceState(null, '', location.pathname);
    return;
  }
  const q = new URLSearchParams({unit: plot.unit, address: plot.address, name: plot.name});
  if (plot.relative) q.set('last', Math.round(plot.relative / 1000));
  else { q.set('from', Math.round(plot.from)); q.set('to', Math.round(plot.to)); }
  history.replaceState(null, '', '#' + q.toString());
}

function openPlot(unit, module, value, relativeMs = 3600 * 1000, from = 0, to = 0) {
  state.plot = {unit: unit.id, address: module.address, name: value.name,
                label: value.label || value.name, unitText: value.unit || '', relative: relativeMs};
  document.getElementById('plot-panel').hidden = false;
  document.getElementById('plot-title').textContent =
    `${unit.title} · ${module.address} · ${state.plot.label}` + (state.plot.unitText ? ` [${state.plot.unitText}]` : '');
  if (state.graph) { state.graph.destroy(); state.graph = null; }
  markSelected();
  setRange(relativeMs, from, to);
}

function setRange(relativeMs, from, to) {
  const plot = state.plot;
  if (!plot) return;
  plot.relative = relativeMs;
  if (relativeMs) {
    plot.to = serverNow();
    plot.from = plot.to - relativeMs;
  } else {
    plot.from = from;
    plot.to = to;
  }
  document.getElementById('plot-from').value = toLocalInput(plot.from);
  document.getElementById('plot-to').value = toLocalInput(plot.to);
  linkToPlot();
  loadPlot();
  clearInterval(state.plotTimer);
  // A range up to now follows it.
  if (relativeMs) {
    state.plotTimer = setInterval(() => {
      if (state.plot !== plot) return;
      plot.to = serverNow();
      plot.from = plot.to - plot.relative;
      loadPlot();
    }, relativeMs <= 86400000 ? 5000 : 60000);
  }
}

async function loadPlot() {
  const plot = state.plot;
  const note = document.getElementById('plot-note');
  document.getElementById('plot-csv').href = historyUrl(plot, 'csv');
  let data;
  try {
    const response = await fetch(historyUrl(plot));
    data = await response.json();
    if (!response.ok) throw new Error(data.error || response.statusText);
  } catch (error) {
    note.textContent = 'History not available: ' + error.message;
    return;
  }
  if (state.plot !== plot) return;
  const rows = data.points.map((p) => data.aggregated
    ? [new Date(p[0]), p[1] === null ? null : [p[2], p[1], p[3]]]
    : [new Date(p[0]), p[1]]);
  note.textContent = rows.length === 0 ? 'Nothing recorded in this range.'
    : (data.aggregated ? `Minimum, mean and maximum per ${Math.round(data.step / 60000)} min. ` : 'Every polled value. ')
      + 'Drag to zoom, double-click to zoom out; gaps are outages.';
  if (typeof Dygraph === 'undefined') {
    note.textContent = 'The plotting library (libjs-dygraphs) is missing.';
    return;
  }
  const options = {
    labels: ['time', plot.label],
    ylabel: plot.unitText,
    customBars: data.aggregated,
    connectSeparatedPoints: false,
    drawPoints: rows.length < 200,
    colors: ['#5ec4ff'],
    axisLineColor: '#8d9aa7',
    gridLineColor: '#2c3742',
    dateWindow: [plot.from, plot.to],
    axes: {x: {axisLabelWidth: 72}},
    zoomCallback: (minX, maxX, yRanges) => {
      // Zooming in on time asks for the finer history of that range.
      if (state.plot !== plot || !minX || !maxX) return;
      if (Math.abs(minX - plot.from) < 1 && Math.abs(maxX - plot.to) < 1) return;
      setRange(0, minX, maxX);
    },
  };
  const empty = rows.length === 0 ? [[new Date(plot.from), null], [new Date(plot.to), null]] : rows;
  if (state.graph && state.graph.getOption('customBars') === data.aggregated && rows.length > 0) {
    state.graph.updateOptions(Object.assign({file: rows}, {dateWindow: [plot.from, plot.to]}));
  } else {
    if (state.graph) state.graph.destroy();
    state.graph = new Dygraph(document.getElementById('plot'), empty, options);
  }
}

function setupPlot() {
  for (const button of document.querySelectorAll('#plot-panel [data-range]')) {
    button.addEventListener('click', () => setRange(Number(button.dataset.range) * 1000));
  }
  document.getElementById('plot-apply').addEventListener('click', () => {
    const from = new Date(document.getElementById('plot-from').value).getTime();
    const to = new Date(document.getElementById('plot-to').value).getTime();
    if (from < to) setRange(0, from, to);
  });
  document.getElementById('plot-close').addEventListener('click', () => {
    clearInterval(state.plotTimer);
    state.plot = null;
    if (state.graph) { state.graph.destroy(); state.graph = null; }
    document.getElementById('plot-panel').hidden = true;
    markSelected();
    linkToPlot();
  });
}

// --- writes -----------------------------------------------------------------

const action = {run: null, confirmed: false};

function token() { return sessionStorage.getItem('zk-web-token') || ''; }

function openAction(title, fields, describe, run) {
  const dialog = document.getElementById('action-dialog');
  document.getElementById('action-title').textContent = title;
  document.getElementById('action-fields').replaceChildren(...fields);
  document.getElementById('token-field').hidden = token() !== '';
  document.getElementById('token-input').value = '';
  document.getElementById('action-confirm').hidden = true;
  document.getElementById('action-error').hidden = true;
  document.getElementById('action-ok').textContent = 'Next';
  action.describe = describe;
  action.run = run;
  action.confirmed = false;
  dialog.showModal();
}

function numberField(label, id, value) {
  return el('label', {text: label}, el('input', {type: 'number', id, value, min: 0, step: 'any'}));
}

function fieldValue(id) { return document.getElementById(id).value; }

function openWrite(unit, module) {
  const select = el('select', {id: 'write-name'});
  for (const w of module.writable) {
    const range = w.range ? ` [${w.range[0] ?? '−∞'} … ${w.range[1] ?? '∞'}]` : '';
    select.append(el('option', {value: w.name, text: `${w.name} (${w.type})${range}${w.unit ? ' ' + w.unit : ''}`}));
  }
  openAction(`Write to module ${module.address} of ${unit.title}`,
    [el('label', {text: 'Property'}, select), el('label', {text: 'Value'}, el('input', {id: 'write-value'}))],
    () => `Write ${fieldValue('write-value')} to ${fieldValue('write-name')} of module ${module.address} (${unit.title})?`,
    () => post('/api/write', {unit: unit.id, address: module.address, name: fieldValue('write-name'),
                              value: jsonValue(fieldValue('write-value'))}));
}

// Numbers go as numbers, the rest as text the service parses for the property's type.
function jsonValue(text) {
  const trimmed = text.trim();
  if (trimmed !== '' && !Number.isNaN(Number(trimmed))) return Number(trimmed);
  return trimmed;
}

function openRecycle(unit, module) {
  openAction(`Recycle on module ${module.address} of ${unit.title}`,
    [numberField('Heating (s)', 'heating', 600), numberField('Thermalization (s)', 'thermalization', 600),
     numberField('Cooling (s)', 'cooling', 1800)],
    () => `Start a recycle on module ${module.address} (${unit.title}): heating ${fieldValue('heating')} s, ` +
          `thermalization ${fieldValue('thermalization')} s, cooling ${fieldValue('cooling')} s?`,
    () => post('/api/recycle', {unit: unit.id, address: module.address, action: 'start',
                                heatingMs: Math.round(1000 * fieldValue('heating')),
                                thermalizationMs: Math.round(1000 * fieldValue('thermalization')),
                                coolingMs: Math.round(1000 * fieldValue('cooling'))}));
}

function openAbort(unit, module) {
  openAction(`Abort the recycle on module ${module.address}`, [],
    () => `Abort the recycle on module ${module.address} (${unit.title})?`,
    () => post('/api/recycle', {unit: unit.id, address: module.address, action: 'abort'}));
}

function openRelayOff(unit, module) {
  const relay = el('select', {id: 'relay'}, el('option', {value: 0, text: 'Relay 0'}), el('option', {value: 1, text: 'Relay 1'}));
  openAction(`Switch a relay off on module ${module.address}`,
    [el('label', {text: 'Relay'}, relay), numberField('Off for (s)', 'relay-seconds', 10)],
    () => `Switch relay ${fieldValue('relay')} of module ${module.address} (${unit.title}) off for ${fieldValue('relay-seconds')} s?`,
    () => post('/api/relay-off', {unit: unit.id, address: module.address, relay: Number(fieldValue('relay')),
                                  ms: Math.round(1000 * fieldValue('relay-seconds'))}));
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token()},
    body: JSON.stringify(body),
  });
  let data = {};
  try { data = await response.json(); } catch (e) { /* no body */ }
  if (response.status === 401) sessionStorage.removeItem('zk-web-token');
  if (!response.ok) throw new Error(data.error || response.statusText);
}

function setupActions() {
  const dialog = document.getElementById('action-dialog');
  document.getElementById('action-cancel').addEventListener('click', () => dialog.close());
  document.getElementById('action-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const typed = document.getElementById('token-input').value.trim();
    if (typed) sessionStorage.setItem('zk-web-token', typed);
    const error = document.getElementById('action-error');
    if (!token()) {
      error.textContent = 'The access token is needed.';
      error.hidden = false;
      return;
    }
    if (!action.confirmed) {
      // Every write is confirmed once more, saying what it will do.
      const confirm = document.getElementById('action-confirm');
      confirm.textContent = action.describe();
      confirm.hidden = false;
      document.getElementById('action-ok').textContent = 'Confirm';
      action.confirmed = true;
      return;
    }
    try {
      await action.run();
      dialog.close();
    } catch (failure) {
      error.textContent = failure.message;
      error.hidden = false;
      action.confirmed = false;
      document.getElementById('action-ok').textContent = 'Next';
      document.getElementById('token-field').hidden = token() !== '';
    }
  });
  document.getElementById('forget-token').addEventListener('click', () => sessionStorage.removeItem('zk-web-token'));
}

setupPlot();
setupActions();
connect();
setInterval(() => { for (const row of state.rows.values()) updateAge(row); }, 1000);
