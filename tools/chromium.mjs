// Starts Debian's Chromium headless for the project's scripts (the browser
// tests, the browser benchmark, the Shift JIS table), through puppeteer-core
// from `modulesDir`. Without the background services, which this machine's
// closed network refuses; without the sandbox only as root, where Chromium
// will not start with it.
import { createRequire } from "node:module";
import path from "node:path";

export function launchChromium(modulesDir, extraArgs = []) {
  const require = createRequire(path.join(path.resolve(modulesDir), "package.json"));
  const puppeteer = require("puppeteer-core");
  const root = process.getuid && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: "new",
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...extraArgs,
      ...(root ? ["--no-sandbox"] : [])],
  });
}
