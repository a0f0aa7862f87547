// Which addresses in a reply may become links or pictures. Anything else is shown as text.
import { BASE_URL } from '../request';

const LINK_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

/** A web or mail address, normalised; null for javascript:, data:, relative and other addresses. */
export function safeHref(href: string | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href.trim());
    return LINK_PROTOCOLS.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

const platformOrigin = (() => {
  try {
    return new URL(BASE_URL).origin;
  } catch {
    return null;
  }
})();

/** A picture address the page may load: a data: image or one on the platform server. */
export function safeImageSrc(src: string | undefined): string | null {
  if (!src) return null;
  const text = src.trim();
  if (/^data:image\//i.test(text)) return text;
  try {
    const url = new URL(text);
    return platformOrigin !== null && url.origin === platformOrigin ? url.href : null;
  } catch {
    return null;
  }
}
