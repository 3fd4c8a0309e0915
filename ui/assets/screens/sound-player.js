// The page's one sound player: the renderer keeps its mute in step with the
// settings, the workout plays the rep tones and the celebration, the posture
// monitor the nudge.

import { SoundPlayer } from '../logic/sound.js';

export const soundPlayer = new SoundPlayer();
