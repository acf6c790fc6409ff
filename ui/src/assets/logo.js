import logoImage from './VLNLogo.png';

export { logoImage };
export const logoAnimationUrl = '/Velnora_Logo_Anim_1.0.riv';
export const logoStateMachine = 'State Machine 1';
