// The host-name rule the program applies to its block list, so that the
// extension never builds a rule from a name the program itself would refuse
// (an address, a single label, a URL, a wildcard).

const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$/;
const IPV4 = /^\d{1,3}(?:\.\d{1,3}){3}$/;

/** Whether the four dotted parts of `text` form an IPv4 address in standard form. */
function isIPv4(text) {
  if (!IPV4.test(text)) return false;
  return text.split('.').every((part) => Number(part) <= 255 && (part === '0' || !part.startsWith('0')));
}

/**
 * Yes for a host name: 1 to 253 bytes, at least one dot, not "localhost",
 * not an IP address, every label 1 to 63 ASCII letters, digits and hyphens,
 * neither starting nor ending with a hyphen. Capitals pass.
 */
export function isValidHostname(text) {
  if (typeof text !== 'string' || text.length < 1 || text.length > 253) return false;
  if (!text.includes('.') || text === 'localhost') return false;
  // An IPv6 address always holds a colon, which no label may hold.
  if (isIPv4(text)) return false;
  return text.split('.').every((label) => label.length <= 63 && LABEL.test(label));
}
