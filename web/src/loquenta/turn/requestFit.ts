// How much of a chat one turn's request carries. A call of the core holds at
// most 32 MiB of text, and one that carries a chat's messages at most
// 1,048,576 values, three a message (src/base/ipc_limits.h); the store keeps
// chats of any length, and the runtime trims a request to its context by
// itself. So a turn sends the most recent messages that fit, the persona's
// prompt always first, and says so once for the chat when older ones are
// left out; a message too large for any request is told in words too.
import type { TFunction } from '../../i18n/translate';
import { pushToast } from '../../toasts/toastStore';
import type { ChatMessageWire } from '../streamClient';

export const CALL_BYTES = 32 * 1024 * 1024;
export const CHAT_CALL_VALUES = 1 << 20;
// What a turn adds to its request beside the conversation: the request's own
// fields, the retrieved passages and a web search's block.
const ROOM_BYTES = 1024 * 1024;
const ROOM_VALUES = 1024;
// The values and the bytes a message costs beside its text:
// {"role":"assistant","content":""},
const MESSAGE_VALUES = 3;
const MESSAGE_BYTES = 34;

// The UTF-8 bytes of `text` as a JSON string, without its quotes.
function jsonBytes(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x5c) n += 2;
    else if (c < 0x20) n += c === 0x0a || c === 0x09 || c === 0x0d || c === 0x08 || c === 0x0c ? 2 : 6;
    else if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else n += 3; // a surrogate pair takes 4 for its two halves
  }
  return n;
}

function cost(m: ChatMessageWire): number {
  return MESSAGE_BYTES + jsonBytes(m.content);
}

export interface FittedConversation {
  messages: ChatMessageWire[];
  // How many of the oldest messages after the head were left out.
  leftOut: number;
}

// The first `headCount` messages (the persona's prompt) and the most recent
// of the rest that fit one request; the last message is kept even when it
// alone does not fit (the core then refuses it, see lib/errors pastCallBound).
// `messages` comes back as it is when all fit.
export function fitConversation(messages: ChatMessageWire[], headCount: number): FittedConversation {
  let bytes = ROOM_BYTES;
  let values = ROOM_VALUES + messages.length * MESSAGE_VALUES;
  // A text costs at most six bytes a code unit: most chats are known to fit
  // without a look at their texts.
  let most = bytes;
  for (const m of messages) most += MESSAGE_BYTES + 6 * m.content.length;
  if (most <= CALL_BYTES && values <= CHAT_CALL_VALUES) return { messages, leftOut: 0 };
  values = ROOM_VALUES;
  for (let i = 0; i < headCount; i++) {
    bytes += cost(messages[i]);
    values += MESSAGE_VALUES;
  }
  let start = messages.length;
  while (start > headCount) {
    const more = bytes + cost(messages[start - 1]);
    const moreValues = values + MESSAGE_VALUES;
    if ((more > CALL_BYTES || moreValues > CHAT_CALL_VALUES) && start < messages.length) break;
    bytes = more;
    values = moreValues;
    start--;
  }
  if (start === headCount) return { messages, leftOut: 0 };
  return { messages: messages.slice(0, headCount).concat(messages.slice(start)), leftOut: start - headCount };
}

// The chats whose shortened request was told, so that it is told once.
const told = new Set<string>();

export function noteLeftOut(t: TFunction, chat: string, leftOut: number): void {
  if (leftOut === 0 || told.has(chat)) return;
  told.add(chat);
  pushToast({ variant: 'info', message: t('loquenta.history_left_out', { count: leftOut }) });
}
