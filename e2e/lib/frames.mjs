// Looking into a frame of the page: what document it holds, and whether a
// PDF shown in it has been drawn.
import { By } from 'selenium-webdriver';

// Runs `fn` with the driver inside `frame` (an element of the page) and
// returns to the page after, whatever `fn` did.
export async function inFrame(driver, frame, fn) {
  await driver.switchTo().frame(frame);
  try {
    return await fn();
  } finally {
    await driver.switchTo().defaultContent();
  }
}

// The address and type of the document `frame` holds.
export const frameDocument = (driver, frame) =>
  inFrame(driver, frame, () => driver.executeScript('return { type: document.contentType, url: document.URL }'));

// Whether the PDF in `frame` is on screen: the engine shows a PDF through a
// viewer page in a frame of its own, which lays out the document's pages and
// marks a page with a loading sign until its drawing is finished. Until the
// viewer has laid out a page, nothing is drawn yet either.
export const pdfDrawn = (driver, frame) =>
  inFrame(driver, frame, async () => {
    const viewer = (await driver.findElements(By.css('iframe')))[0];
    if (!viewer) return false;
    await driver.switchTo().frame(viewer);
    return driver.executeScript(`const pages = document.querySelectorAll('.page[data-loaded="true"]');
      return pages.length > 0 && document.querySelector('.page.loadingIcon') === null;`);
  });
