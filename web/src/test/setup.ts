import { configure } from '@testing-library/react';

// The machine these tests run on is shared: a render of the whole shell can
// take well over the library's one-second default before it settles, so the
// findBy/waitFor helpers wait longer. They still return as soon as their
// condition holds.
configure({ asyncUtilTimeout: 10000 });
