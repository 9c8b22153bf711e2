// A wish to route the current chat another way, made where the chat's route
// is not chosen: the toolbar's chat-mode switch, or an external model picked
// on a chat that is not routed to one. Only the chat's route picker, with its
// review, changes the route; it takes the wish up once the chat is shown.
import { createStore, useStore } from '../lib/store';
import { locateSession, sessionStore, type EngineChoice, type SessionMeta } from '../stores/sessionStore';

export interface RouteWish {
  choice: EngineChoice;
  // The external model to pin once the route is confirmed.
  pin: SessionMeta['externalSelection'];
  // The pinned model as the menu names it.
  label?: string;
}

export const routeWishStore = createStore<RouteWish | null>(null);

export function wishRoute(wish: RouteWish): void {
  routeWishStore.set(wish);
}

// The route the chat-mode switch shows: the current chat's, or none while the
// chat has none, so that it never names a route a turn would not take.
export type ChatMode = 'local' | 'web';

export function chatModeOf(choice: EngineChoice | null): ChatMode | null {
  if (choice === 'local_only') return 'local';
  return choice === null ? null : 'web';
}

export function useChatMode(): ChatMode | null {
  return useStore(sessionStore, (s) => chatModeOf(s.activeSessionId !== null ? locateSession(s.activeSessionId)?.meta.engineChoice ?? null : null));
}
