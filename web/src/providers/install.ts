// Plugs the external route resolution into the turn controller.
import { setRouteResolver, type RouteResolver } from '../loquenta/turn/route';
import { readRouteInputs, resolveExternalRoute } from './resolve';

export const externalRouteResolver: RouteResolver = resolveExternalRoute;

export function installExternalRoutes(): void {
  setRouteResolver(externalRouteResolver, readRouteInputs);
}
