// The three bundled font families of the settings, embedded with the
// interface: nothing is fetched at run time.
import '@fontsource-variable/atkinson-hyperlegible-next/wght.css';
import '@fontsource-variable/ibm-plex-sans/wght.css';
import '@fontsource-variable/inter/wght.css';
