// Any part of the window asks the frame to open the Privacy Filter panel by
// dispatching this event on `window`.
export const OPEN_PRIVACY_FILTER_EVENT = 'zarn:open-privacy-filter';
