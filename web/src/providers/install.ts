// Plugs the external route resolution into the turn controller.
import { setRouteResolver, type RouteResolver } from '../loquenta/turn/route';
import { resolveExternalRoute } from './resolve';

// The three-stage pipeline has no runner in the controller yet: rather than
// label a locally answered turn with an external destination, a pipeline turn
// runs as a local one (web search still follows the session's selection).
export const externalRouteResolver: RouteResolver = async (req) => {
  if (req.engineChoice !== 'pipeline') return resolveExternalRoute(req);
  return resolveExternalRoute({ ...req, engineChoice: 'local_only' });
};

export function installExternalRoutes(): void {
  setRouteResolver(externalRouteResolver);
}
