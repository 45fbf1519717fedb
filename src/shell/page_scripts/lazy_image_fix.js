// Every lazy-loading image and inline frame loads eagerly, at page start and whenever the page
// inserts one later: the webview may never fire the trigger a lazy load waits for.
(function () {
  var LAZY = 'img[loading="lazy"], iframe[loading="lazy"]';

  function makeEager(element) {
    try {
      if ((element.tagName === "IMG" || element.tagName === "IFRAME") &&
          element.getAttribute("loading") === "lazy") {
        element.setAttribute("loading", "eager");
      }
    } catch (error) {
      // An element that cannot be changed keeps its attribute.
    }
  }

  function makeTreeEager(root) {
    makeEager(root);
    root.querySelectorAll(LAZY).forEach(makeEager);
  }

  function start() {
    makeTreeEager(document);
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        if (record.type === "attributes") {
          makeEager(record.target);
          return;
        }
        record.addedNodes.forEach(function (node) {
          if (node.nodeType === Node.ELEMENT_NODE) makeTreeEager(node);
        });
      });
    }).observe(document.documentElement, {
      childList: true, subtree: true, attributes: true, attributeFilter: ["loading"]
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
