// Route of a turn: which engine answers it and which providers serve it. The
// local route is built in; external routes plug their resolver in here.
import type { TFunction } from '../../i18n/translate';
import { setEngineChoice, setExternalSelection, type EngineChoice } from '../../stores/sessionStore';
import { pushToast } from '../../toasts/toastStore';

export interface ChatProviderRef {
  id: string;
  displayName: string;
  adapterKind?: string;
}

export interface TurnRoute {
  externalProvider: ChatProviderRef | null;
  externalModelId: string | null;
  searchProvider: { id: string; displayName: string } | null;
  effectiveEngineChoice: EngineChoice;
  routeDestination: string;
}

export interface RouteRequest {
  t: TFunction;
  engineChoice: EngineChoice;
  sessionId: string | null;
  profileId: string;
}

// A resolver may read what it decides on (keys, defaults) ahead of the
// decision: the reads change nothing, so a turn starts them while its gate
// still checks the model, and the decision takes their answers when it comes.
export type RouteResolver = (req: RouteRequest, reads?: Promise<unknown>) => Promise<TurnRoute>;
export type RouteReader = (profileId: string) => Promise<unknown>;

export const LOCAL_ROUTE: TurnRoute = {
  externalProvider: null,
  externalModelId: null,
  searchProvider: null,
  effectiveEngineChoice: 'local_only',
  routeDestination: 'local',
};

// No usable key for an external choice: the user is told, and the chat takes
// the route its turn took, Local only, so that its header, pills and menu say
// what answered rather than a route no turn can take; the next turn does not
// ask again.
export async function fallBackForMissingKey(req: RouteRequest): Promise<void> {
  pushToast({
    variant: 'warn',
    title: req.t('toasts.routing.external_key_missing'),
    message: req.t('toasts.routing.external_key_missing_detail'),
  });
  if (req.sessionId !== null) {
    // Ignored: the warning above is shown either way; a choice kept only makes the next turn fall back again.
    await setEngineChoice(req.sessionId, 'local_only').catch(() => {});
    await setExternalSelection(req.sessionId, null).catch(() => {});
  }
}

// Without an external resolver no chat provider can serve the turn: an
// external choice falls back to local, as with no usable key.
const localResolver: RouteResolver = async (req) => {
  if (req.engineChoice !== 'local_only') await fallBackForMissingKey(req);
  return LOCAL_ROUTE;
};

let resolver: RouteResolver = localResolver;
let reader: RouteReader | null = null;

export function setRouteResolver(r: RouteResolver | null, read: RouteReader | null = null): void {
  resolver = r ?? localResolver;
  reader = r ? read : null;
}

export function readRoute(profileId: string): Promise<unknown> | undefined {
  return reader?.(profileId);
}

export function resolveRoute(req: RouteRequest, reads?: Promise<unknown>): Promise<TurnRoute> {
  return resolver(req, reads);
}
