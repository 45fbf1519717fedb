// Once the page has painted, try to leave for another host: the shell must hand the URL to the
// default browser and keep this page. Then open a URL through the command bridge.
requestAnimationFrame(function () {
  requestAnimationFrame(function () {
    location.href = "https://example.org/landing?from=fixture#painted";
    setTimeout(function () {
      window.__DUSKHAVEN_BRIDGE__.invoke("plugin:opener|open_url", { url: "https://example.net/bridge" });
    }, 200);
  });
});
