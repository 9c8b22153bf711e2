// The highlighter's component grammars extend a global instance; it is made
// global here, before any grammar module is evaluated.
import Prism from 'prismjs';

(globalThis as unknown as { Prism: typeof Prism }).Prism = Prism;
Prism.manual = true;

export default Prism;
