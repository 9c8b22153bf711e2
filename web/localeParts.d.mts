import type { Plugin } from 'vite';

export function localeParts(): Plugin;
export function localePartName(id: string): string | null;
