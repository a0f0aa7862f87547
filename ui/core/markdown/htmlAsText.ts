// HTML written in a reply is shown as the text it is: never parsed, never dropped unseen.
import type { Nodes, Root } from 'mdast';

function walk(node: Nodes): void {
  if (node.type === 'html') {
    (node as unknown as { type: string }).type = 'text';
    return;
  }
  if ('children' in node) for (const child of node.children) walk(child);
}

/** A remark plugin: every raw HTML node becomes a text node with the same characters. */
export default function htmlAsText() {
  return (tree: Root) => walk(tree);
}
