// Writes files of the Rive runtime format (major version 7): a header with the
// property table, then objects as (typeKey, (propertyKey, value)*, 0).

// Field type codes of the property table.
const UINT = 0;
const STRING = 1;
const DOUBLE = 2;
const COLOR = 3;

// Property keys with their field types, as the 7.0 runtime defines them.
export const Prop = {
  name: [4, STRING],
  parentId: [5, UINT],
  width: [7, DOUBLE],
  height: [8, DOUBLE],
  x: [13, DOUBLE],
  y: [14, DOUBLE],
  rotation: [15, DOUBLE],
  scaleX: [16, DOUBLE],
  scaleY: [17, DOUBLE],
  opacity: [18, DOUBLE],
  pathWidth: [20, DOUBLE],
  pathHeight: [21, DOUBLE],
  colorValue: [37, COLOR],
  objectId: [51, UINT],
  propertyKey: [53, UINT],
  animationName: [55, STRING],
  fps: [56, UINT],
  duration: [57, UINT],
  loopValue: [59, UINT],
  frame: [67, UINT],
  interpolationType: [68, UINT],
  keyValue: [70, DOUBLE],
  layerName: [138, STRING],
  animationId: [149, UINT],
  stateToId: [151, UINT],
  defaultStateMachineId: [236, UINT],
};

export const Type = {
  artboard: 1,
  shape: 3,
  ellipse: 4,
  rectangle: 7,
  solidColor: 18,
  fill: 20,
  backboard: 23,
  keyedObject: 25,
  keyedProperty: 26,
  keyFrameDouble: 30,
  linearAnimation: 31,
  stateMachine: 53,
  stateMachineLayer: 57,
  animationState: 61,
  anyState: 62,
  entryState: 63,
  exitState: 64,
  stateTransition: 65,
};

class ByteSink {
  constructor() {
    this.bytes = [];
  }
  varuint(value) {
    if (!Number.isInteger(value) || value < 0) throw new RangeError(`not a varuint: ${value}`);
    do {
      let byte = value % 128;
      value = Math.floor(value / 128);
      if (value > 0) byte |= 0x80;
      this.bytes.push(byte);
    } while (value > 0);
  }
  uint32(value) {
    for (let i = 0; i < 4; i++) this.bytes.push((value >>> (8 * i)) & 0xff);
  }
  float32(value) {
    const view = new DataView(new ArrayBuffer(4));
    view.setFloat32(0, value, true);
    for (let i = 0; i < 4; i++) this.bytes.push(view.getUint8(i));
  }
  string(text) {
    const utf8 = new TextEncoder().encode(text);
    this.varuint(utf8.length);
    this.bytes.push(...utf8);
  }
  ascii(text) {
    for (const ch of text) this.bytes.push(ch.charCodeAt(0));
  }
}

// objects: [{type, props: [[Prop.x, value], ...]}] in file order.
export function writeRiveFile(objects) {
  const used = new Map();
  for (const object of objects) {
    for (const [[key, kind]] of object.props) used.set(key, kind);
  }
  const keys = [...used.keys()].sort((a, b) => a - b);

  const out = new ByteSink();
  out.ascii('RIVE');
  out.varuint(7); // major
  out.varuint(0); // minor
  out.varuint(0); // file id
  for (const key of keys) out.varuint(key);
  out.varuint(0);
  // Four 2-bit type codes per 32-bit word, in the key order above.
  for (let i = 0; i < keys.length; i += 4) {
    let word = 0;
    for (let j = 0; j < 4 && i + j < keys.length; j++) word |= used.get(keys[i + j]) << (2 * j);
    out.uint32(word);
  }

  for (const object of objects) {
    out.varuint(object.type);
    for (const [[key, kind], value] of object.props) {
      out.varuint(key);
      if (kind === UINT) out.varuint(value);
      else if (kind === STRING) out.string(value);
      else if (kind === DOUBLE) out.float32(value);
      else out.uint32(value >>> 0);
    }
    out.varuint(0);
  }
  return Uint8Array.from(out.bytes);
}
