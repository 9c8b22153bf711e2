// The provider keys of the AI runtime module, as a user adds and activates
// one: the Providers tab, the section (chat or search) holding the
// provider's card, the card's add form, then Validate and Use.
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';
import { GATE_WAIT, texts, waitGate } from './gates.mjs';

const card = (provider) => `.provider-key-card[data-provider="${provider}"]`;

// Opens the Providers tab, the section and the provider's card; the AI runtime module is open.
export async function openKeyCard(driver, section, provider) {
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="providers"]')).click();
  await (await waitGate(driver, `.provider-section--${section} .provider-section__header`)).click();
  await (await waitGate(driver, `${card(provider)} .provider-key-card__header`)).click();
  return card(provider);
}

// Fills the open card's add form and submits it, with its button or with
// Enter in the secret field.
export async function addKey(driver, provider, name, secret, { withEnter = false } = {}) {
  await (await waitGate(driver, `${card(provider)} input[name="keyName"]`)).sendKeys(name);
  const field = await driver.findElement(By.css(`${card(provider)} input[name="secret"]`));
  if (withEnter) {
    await field.sendKeys(secret, Key.ENTER);
    return;
  }
  await field.sendKeys(secret);
  await driver.findElement(By.css(`${card(provider)} .provider-key-card__add-form button[type="submit"]`)).click();
}

// Adds the key `name` and makes it the provider's active key. With `reached`,
// the key is validated first and the toast holding that text waited for.
export async function activateKey(driver, { section = 'chat', provider, name, secret, reached = null }) {
  await openKeyCard(driver, section, provider);
  await addKey(driver, provider, name, secret);
  const key = `${card(provider)} [data-key="${name}"]`;
  if (reached !== null) {
    await (await waitGate(driver, `${key} [data-action="validate"]`)).click();
    // Toasts expire on their own: one may go between finding and reading it.
    // The key's name sits between isolate marks, which are not read here.
    await waitFor(async () => (await texts(driver, '.toast').catch(() => [])).some((x) => x.replace(/[\u2068\u2069]/g, '').includes(reached)), GATE_WAIT,
      'the validation');
  }
  await (await waitGate(driver, `${key} [data-action="use"]`)).click();
  await waitGate(driver, `.provider-key-card--connected[data-provider="${provider}"]`);
}
