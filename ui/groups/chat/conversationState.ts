// What the open group's conversation holds: shared by the conversation
// and the calls it hands to groupOps.ts, which therefore need not import each other.
import type { ComposerAttachment, QuoteRecord } from './compose';

export type SendPhase = 'idle' | 'sending' | 'thinking' | 'done' | 'error';

export interface PastedImage {
  name: string;
  dataUrl: string;
}

export interface ConversationState {
  input: string;
  attachments: ComposerAttachment[];
  pastedImages: PastedImage[];
  quote: QuoteRecord | null;
  sending: boolean;
  sendPhase: SendPhase;
  thinkingMembers: ReadonlySet<string>;
  failedMembers: Readonly<Record<string, string>>;
  hasMore: boolean;
  loadingOlder: boolean;
}
