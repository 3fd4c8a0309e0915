// The accessibility check every page of the product passes: axe-core finds
// nothing of impact "serious" or "critical".

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

/** axe-core's source, to run in a page before `seriousViolations`. */
export const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * What axe-core finds of impact "serious" or "critical" in a page that has
 * axe-core loaded, with the elements concerned, leaving out the `accepted`
 * findings ({ rule, target }).
 */
export function seriousViolations(page, accepted = []) {
  return page.evaluate(async (accepted) => {
    const results = await window.axe.run(document, { resultTypes: ['violations'] });
    const excused = (violation, node) =>
      accepted.some((entry) => entry.rule === violation.id && node.target.join(' ') === entry.target);
    return results.violations
      .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
      .map((violation) => ({ ...violation, nodes: violation.nodes.filter((node) => !excused(violation, node)) }))
      .filter((violation) => violation.nodes.length > 0)
      .map((violation) => `${violation.id} (${violation.impact}): ${violation.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, accepted);
}
