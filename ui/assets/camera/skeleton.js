// The skeleton overlay of the camera window, for the pose camera's frames and
// the preview's synthetic poses alike.

import { landmarkValid } from '../logic/pose.js';

// Skeleton overlay: the bones drawn between valid landmarks and the joints
// drawn as dots, in the light green of a valid frame or the pale yellow of
// one the counter could not use.
export const SKELETON_BONES = Object.freeze([
  [7, 11], [8, 12], [11, 12], [11, 13], [13, 15], [11, 23], [23, 25], [25, 27],
  [12, 14], [14, 16], [12, 24], [24, 26], [26, 28], [23, 24],
]);
export const SKELETON_JOINTS = Object.freeze([0, 7, 8, 11, 13, 15, 23, 25, 27, 12, 14, 16, 24, 26, 28]);
export const SKELETON_COLORS = Object.freeze({ valid: '#b8ed93', invalid: '#fde9a0' });
const BONE_WIDTH = 4;
const JOINT_RADIUS = 6;

/**
 * Clears the overlay and draws the skeleton of a pose over it; with a
 * `picture` (the sampled video frame), the skeleton goes over that picture.
 */
export function drawSkeleton(canvas, pose, valid, picture = null) {
  const context = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
  if (!context) return;
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (picture) context.drawImage(picture, 0, 0, width, height);
  if (!Array.isArray(pose) || pose.length === 0) return;
  const color = valid ? SKELETON_COLORS.valid : SKELETON_COLORS.invalid;
  const ok = (i) => landmarkValid(pose[i]);
  context.strokeStyle = color;
  context.fillStyle = color;
  context.lineWidth = BONE_WIDTH;
  context.lineCap = 'round';
  for (const [a, b] of SKELETON_BONES) {
    if (!ok(a) || !ok(b)) continue;
    context.beginPath();
    context.moveTo(pose[a].x * width, pose[a].y * height);
    context.lineTo(pose[b].x * width, pose[b].y * height);
    context.stroke();
  }
  for (const i of SKELETON_JOINTS) {
    if (!ok(i)) continue;
    context.beginPath();
    context.arc(pose[i].x * width, pose[i].y * height, JOINT_RADIUS, 0, Math.PI * 2);
    context.fill();
  }
}
