// Short synthesised tones: a rising note for each counted repetition, a
// chord when the set is complete and a soft two-note nudge for posture. Every
// sound is optional: a muted player, a missing or suspended audio context, or
// any failure of the audio system simply stays silent.

/** Peak of the attack, in seconds after the start. */
const ATTACK_S = 0.008;
/** Level the decay ends at (an exponential ramp cannot reach 0). */
const FLOOR_GAIN = 0.0001;
/** The oscillator stops this long after the decay. */
const TAIL_S = 0.02;

/** Frequency of the tone for repetition n: a quarter tone higher per repetition, 880 Hz from the 25th. */
export function repFrequency(n) {
  const steps = Math.min(24, Math.max(0, Math.floor(Number(n) || 0) - 1));
  return 440 * 2 ** (steps / 24);
}

/** The success chord: C, E, G and high C in quick succession. */
export const SUCCESS_NOTES = Object.freeze([523.25, 659.25, 783.99, 1046.5]);

function defaultAudioContext() {
  const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
  return Context ? new Context() : null;
}

export class SoundPlayer {
  /** `createContext` makes the audio context on first use (tests pass their own). */
  constructor({ createContext = defaultAudioContext } = {}) {
    this.createContext = createContext;
    this.context = null;
    this.muted = false;
  }

  /** Creates or wakes the audio context; call it inside a user's click so audio may start. */
  prepare() {
    if (this.muted) return;
    try {
      if (!this.context) this.context = this.createContext();
      if (this.context && this.context.state === 'suspended') {
        Promise.resolve(this.context.resume()).catch(() => {});
      }
    } catch {
      // No audio on this machine: the page works silently.
    }
  }

  /** One sine tone: a quick rise to `peak`, then an exponential fall over `duration` seconds. */
  tone(frequency, delay, duration, peak) {
    const context = this.context;
    if (this.muted || !context || context.state !== 'running') return;
    const start = context.currentTime + delay;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(frequency, start);
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(peak, start + ATTACK_S);
    gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, start + duration);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.onended = () => {
      oscillator.disconnect();
      gain.disconnect();
    };
    oscillator.start(start);
    oscillator.stop(start + duration + TAIL_S);
  }

  /** The tone of repetition n, with a soft fifth above it. */
  rep(n) {
    try {
      const frequency = repFrequency(n);
      this.tone(frequency, 0, 0.13, 0.12);
      this.tone(frequency * 1.5, 0.018, 0.09, 0.035);
    } catch {
      // Silence is fine.
    }
  }

  /** The posture nudge: two soft notes. */
  nudge() {
    try {
      this.tone(392, 0, 0.35, 0.035);
      this.tone(523.25, 0.18, 0.4, 0.025);
    } catch {
      // Silence is fine.
    }
  }

  /** The chord for a completed set. */
  success() {
    try {
      SUCCESS_NOTES.forEach((frequency, k) => this.tone(frequency, 0.12 + 0.095 * k, 0.32, 0.1));
    } catch {
      // Silence is fine.
    }
  }
}
