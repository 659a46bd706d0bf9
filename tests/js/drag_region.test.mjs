import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// A minimal element tree: enough for the walk from the pressed element.
function element(tagName, attributes = {}, parent = null) {
  return {
    nodeType: 1,
    tagName,
    parentElement: parent,
    isContentEditable: attributes.contenteditable === 'true',
    getAttribute: (name) => (name in attributes ? attributes[name] : null),
  };
}

function loadDragScript() {
  const invoked = [];
  let listener = null;
  const context = {
    document: { addEventListener: (type, handler) => type === 'mousedown' && (listener = handler) },
    __CORVID_INTERNALS__: { invoke: (cmd) => (invoked.push(cmd), Promise.reject('Command not allowed by ACL')) },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(readFileSync(new URL('../../bridge/drag_region.js', import.meta.url), 'utf8'), context);
  const press = (target, { button = 0, detail = 1 } = {}) => {
    invoked.length = 0;
    listener({ button, detail, target, preventDefault() {} });
    return [...invoked];
  };
  return press;
}

test('drag regions: which presses drag or maximise', () => {
  const press = loadDragScript();
  const body = element('BODY');
  const region = element('DIV', { 'data-corvid-drag-region': '' }, body);
  const deep = element('DIV', { 'data-corvid-drag-region': 'deep' }, body);
  const off = element('DIV', { 'data-corvid-drag-region': 'false' }, deep);
  const cases = [
    ['region pressed', region, {}, ['plugin:window|start_dragging']],
    ['double press', region, { detail: 2 }, ['plugin:window|internal_toggle_maximize']],
    ['triple press', region, { detail: 3 }, []],
    ['right button', region, { button: 2 }, []],
    ['child of a plain region', element('SPAN', {}, region), {}, []],
    ['"true" pressed', element('DIV', { 'data-corvid-drag-region': 'true' }, body), {}, ['plugin:window|start_dragging']],
    ['child of a deep region', element('SPAN', {}, element('P', {}, deep)), {}, ['plugin:window|start_dragging']],
    ['button in a deep region', element('SPAN', {}, element('BUTTON', {}, deep)), {}, []],
    ['role button in a deep region', element('DIV', { role: 'button' }, deep), {}, []],
    ['focusable in a deep region', element('DIV', { tabindex: '0' }, deep), {}, []],
    ['editable in a deep region', element('DIV', { contenteditable: 'true' }, deep), {}, []],
    ['button carrying the attribute', element('BUTTON', { 'data-corvid-drag-region': '' }, body), {}, ['plugin:window|start_dragging']],
    ['"false" inside deep', element('SPAN', {}, off), {}, []],
    ['no region at all', element('SPAN', {}, body), {}, []],
  ];
  for (const [what, target, options, expected] of cases) {
    assert.deepEqual(press(target, options), expected, what);
  }
});
