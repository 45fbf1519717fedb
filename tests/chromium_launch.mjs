// Debian's chromium, headless, kept off the network except for what a test page asks for.
// Takes playwright-core's `chromium` from the caller, whose own npm folder provides it.
export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
