// What the open group's conversation holds and the toasts it shows: shared by the conversation
// and the calls it hands to groupOps.ts, which therefore need not import each other.
import type { ComposerAttachment, QuoteRecord } from './compose';

export type SendPhase = 'idle' | 'sending' | 'thinking' | 'done' | 'error';

export interface PastedImage {
  name: string;
  dataUrl: string;
}

/** The toasts the conversation shows. */
export interface Notifier {
  info: (text: string) => void;
  success: (text: string) => void;
  warning: (text: string) => void;
  error: (text: string) => void;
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
