// The highlighter's grammar files only register themselves on the global
// highlighter; they export nothing.
declare module 'prismjs/components/*';
