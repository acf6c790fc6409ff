// The logo animation: one 1000 x 1000 artboard with the "V" mark over a gold
// ring, a looping pulse ("Timeline 3") and the state machine that plays it.
import { Prop, Type, writeRiveFile } from './rive-writer.mjs';

const GOLD = 0xffd4a94c;
const DARK = 0xff0d0d0d;
const LIGHT = 0xfff0f0f0;

export function logoAnimationObjects() {
  const objects = [{ type: Type.backboard, props: [] }];
  const component = [];
  const add = (type, props) => {
    component.push({ type, props });
    return component.length; // the artboard is object 0
  };
  const shape = (name, x, y, rotation, path, color) => {
    const id = add(Type.shape, [
      [Prop.name, name],
      [Prop.parentId, 0],
      [Prop.x, x],
      [Prop.y, y],
      [Prop.rotation, rotation],
    ]);
    add(path.type, [
      [Prop.parentId, id],
      [Prop.pathWidth, path.width],
      [Prop.pathHeight, path.height],
    ]);
    const fill = add(Type.fill, [[Prop.parentId, id]]);
    add(Type.solidColor, [
      [Prop.parentId, fill],
      [Prop.colorValue, color],
    ]);
    return id;
  };

  // Earlier drawables draw on top of later ones: the mark first, the ring last.
  const left = shape('V left', 423, 500, -0.36, { type: Type.rectangle, width: 70, height: 440 }, LIGHT);
  const right = shape('V right', 577, 500, 0.36, { type: Type.rectangle, width: 70, height: 440 }, LIGHT);
  shape('Disc', 500, 500, 0, { type: Type.ellipse, width: 720, height: 720 }, DARK);
  const ring = shape('Ring', 500, 500, 0, { type: Type.ellipse, width: 800, height: 800 }, GOLD);

  objects.push({
    type: Type.artboard,
    props: [
      [Prop.name, 'Artboard'],
      [Prop.width, 1000],
      [Prop.height, 1000],
      [Prop.defaultStateMachineId, 0],
    ],
  });
  objects.push(...component);

  const keyed = (objectId, propertyKey, frames) => {
    objects.push({ type: Type.keyedObject, props: [[Prop.objectId, objectId]] });
    objects.push({ type: Type.keyedProperty, props: [[Prop.propertyKey, propertyKey]] });
    for (const [frame, value] of frames) {
      objects.push({
        type: Type.keyFrameDouble,
        props: [
          [Prop.frame, frame],
          [Prop.interpolationType, 1],
          [Prop.keyValue, value],
        ],
      });
    }
  };
  objects.push({
    type: Type.linearAnimation,
    props: [
      [Prop.animationName, 'Timeline 3'],
      [Prop.fps, 60],
      [Prop.duration, 90],
      [Prop.loopValue, 1],
    ],
  });
  const pulse = [
    [0, 0.8],
    [45, 1],
    [90, 0.8],
  ];
  for (const mark of [left, right]) {
    keyed(mark, Prop.scaleX[0], pulse);
    keyed(mark, Prop.scaleY[0], pulse);
  }
  keyed(ring, Prop.opacity[0], [
    [0, 0.55],
    [45, 1],
    [90, 0.55],
  ]);

  // States count in file order: entry 0, any 1, exit 2, the timeline 3.
  objects.push({ type: Type.stateMachine, props: [[Prop.animationName, 'State Machine 1']] });
  objects.push({ type: Type.stateMachineLayer, props: [[Prop.layerName, 'Layer 1']] });
  objects.push({ type: Type.entryState, props: [] });
  objects.push({ type: Type.stateTransition, props: [[Prop.stateToId, 3]] });
  objects.push({ type: Type.anyState, props: [] });
  objects.push({ type: Type.exitState, props: [] });
  objects.push({ type: Type.animationState, props: [[Prop.animationId, 0]] });
  return objects;
}

export function logoAnimationBytes() {
  return writeRiveFile(logoAnimationObjects());
}
