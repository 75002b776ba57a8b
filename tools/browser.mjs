// Starts a browser headless for the project's scripts (the browser tests,
// the browser benchmark, the Shift JIS table), through puppeteer-core from
// `modulesDir`: Debian's Chromium, or with `name` "firefox" Debian's Firefox
// ESR, which puppeteer drives over WebDriver BiDi. Chromium runs without
// the background services, which this machine's closed network refuses,
// and without the sandbox only as root, where it will not start with it.
import { createRequire } from "node:module";
import path from "node:path";

// A busy machine can take longer than puppeteer's 30 s to start one: up to
// 120 s, and once more if that fails, as DOSBox's start is tried again.
const LAUNCH_MS = 120000;

export async function launchBrowser(modulesDir, name = "chromium", extraArgs = []) {
  try {
    return await launchOnce(modulesDir, name, extraArgs);
  } catch (e) {
    console.log(`${name} did not start (${e.message}); trying once more`);
    return launchOnce(modulesDir, name, extraArgs);
  }
}

function launchOnce(modulesDir, name, extraArgs) {
  const require = createRequire(path.join(path.resolve(modulesDir), "package.json"));
  const puppeteer = require("puppeteer-core");
  if (name === "firefox") {
    return puppeteer.launch({
      timeout: LAUNCH_MS,
      browser: "firefox",
      executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
      headless: true,
      // A wait for a large list's workbook is one call that may take minutes.
      protocolTimeout: 3600000,
      // No updates, no telemetry, no first-run pages: nothing to fetch.
      extraPrefsFirefox: {
        "app.update.enabled": false,
        "browser.shell.checkDefaultBrowser": false,
        "datareporting.policy.dataSubmissionEnabled": false,
        "toolkit.telemetry.enabled": false,
        "network.captive-portal-service.enabled": false,
      },
    });
  }
  const root = process.getuid && process.getuid() === 0;
  return puppeteer.launch({
    timeout: LAUNCH_MS,
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: "new",
    protocolTimeout: 3600000,
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...extraArgs,
      ...(root ? ["--no-sandbox"] : [])],
  });
}

export function launchChromium(modulesDir, extraArgs = []) {
  return launchBrowser(modulesDir, "chromium", extraArgs);
}
