// Links that ask for a new tab, and control- or shift-clicks on any link, go to the user's
// default handler when they lead to a web, mail or telephone address.
var OPENED_PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

window.addEventListener("click", function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;

  // The first anchor from the target outwards, through open shadow roots.
  var path = event.composedPath();
  var anchor = null;
  for (var i = 0; i < path.length; i++) {
    if (typeof path[i].nodeName === "string" && path[i].nodeName.toUpperCase() === "A") {
      anchor = path[i];
      break;
    }
  }
  if (!anchor || !anchor.href) return;
  if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;

  var url = new URL(anchor.href);
  if (OPENED_PROTOCOLS.indexOf(url.protocol) === -1) return;
  event.preventDefault();
  window.__DUSKHAVEN_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href });
});
