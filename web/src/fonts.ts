// The three bundled font families of the settings, embedded with the
// interface: nothing is fetched from outside. Each family comes in files by
// script (Latin, Cyrillic, Greek…); the page reads one only when text in that
// script is drawn in that family.
import '@fontsource-variable/atkinson-hyperlegible-next/wght.css';
import '@fontsource-variable/ibm-plex-sans/wght.css';
import '@fontsource-variable/inter/wght.css';
