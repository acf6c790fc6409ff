import { Alignment, Fit, Layout, useRive } from '@rive-app/react-canvas';
import { logoAnimationUrl, logoStateMachine } from '../assets/logo.js';
import { pinAnimationRuntime } from '../intro/animationRuntime.js';

// Before any animation renders: the first one loads the runtime's module.
pinAnimationRuntime();

// The logo animation, playing its state machine on the file's default artboard.
export function LogoAnimation() {
  const { rive, RiveComponent } = useRive({
    src: logoAnimationUrl,
    stateMachines: logoStateMachine,
    autoplay: true,
    layout: new Layout({ fit: Fit.FitWidth, alignment: Alignment.Center }),
  });
  return <RiveComponent data-testid="logo-animation" onMouseEnter={() => rive?.play()} />;
}
