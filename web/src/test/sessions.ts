import type { SessionMeta } from '../stores/sessionStore';

// A saved chat session's meta as the drawer lists it.
export function savedSession(id: string, title: string, personaId: string | null = 'default'): SessionMeta {
  return {
    id,
    title,
    personaId,
    model: null,
    createdAt: '2025-12-06T05:46:40.000Z',
    updatedAt: '2025-12-06T05:46:40.000Z',
    messageCount: 2,
    archived: false,
    archivedAt: null,
    engineChoice: null,
    externalSelection: null,
    searchSelection: null,
  };
}
