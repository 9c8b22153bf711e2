// Dates written into titles, labels and file names.

export const pad2 = (n: number) => String(n).padStart(2, '0');

// The local calendar day as YYYY-MM-DD.
export const localDay = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
