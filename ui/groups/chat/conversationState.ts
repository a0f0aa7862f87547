// What the open group's conversation holds: shared by the conversation
// and the calls it hands to groupOps.ts, which therefore need not import each other.
import type { Toasts } from '../../core/toasts';
import type { ComposerAttachment, QuoteRecord } from './compose';

export type SendPhase = 'idle' | 'sending' | 'thinking' | 'done' | 'error';

export interface PastedImage {
  name: string;
  dataUrl: string;
}

/** What the conversation shows the user: its toasts, and a yes-or-no question. */
export interface Notifier extends Toasts {
  /** Asks the user a yes-or-no question; without it the answer is no. */
  confirm?: (question: string) => Promise<boolean>;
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
