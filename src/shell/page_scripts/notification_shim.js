// A standard `Notification` on the window: each notification's title and body go to the
// notification plug-in, which shows them as a desktop toast; the permission is what the plug-in
// reports. It replaces whatever `Notification` the window had.
(function () {
  var bridge = window.__DUSKHAVEN_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  var invoke = bridge.invoke.bind(bridge);
  var permission = "default";

  var HANDLER_FIELDS = { click: "onclick", close: "onclose", show: "onshow", error: "onerror" };

  // Page handlers run only when they are functions; what they throw stays with them.
  function callHandler(handler, argument) {
    if (typeof handler !== "function") return;
    try {
      if (arguments.length > 1) handler(argument);
      else handler();
    } catch (error) {
      // Dropped, as a toast has no one to report it to.
    }
  }

  // Nothing awaits the first answer: until it comes the permission reads "default".
  invoke("plugin:notification|is_permission_granted").then(function (granted) {
    permission = granted === true ? "granted" : granted === false ? "denied" : "default";
  }, function () {});

  class Notification {
    constructor(title, options) {
      if (options === undefined || options === null) options = {};
      this.title = title === undefined || title === null ? "" : String(title);
      this.body = options.body ? options.body : "";
      this.tag = options.tag ? options.tag : "";
      this.onclick = null;
      this.onclose = null;
      this.onshow = null;
      this.onerror = null;

      // Only the title and the body reach the toast; the tag replaces nothing.
      var notification = this;
      invoke("plugin:notification|notify", { options: { title: this.title, body: this.body } })
        .then(function () { callHandler(notification.onshow); },
              function (reason) { callHandler(notification.onerror, reason); });
    }

    // The toast stays on screen: nothing links the object to it once shown.
    close() {
      callHandler(this.onclose);
    }

    addEventListener(type, handler) {
      if (Object.prototype.hasOwnProperty.call(HANDLER_FIELDS, type)) {
        this[HANDLER_FIELDS[type]] = handler;
      }
    }

    removeEventListener() {}

    dispatchEvent() {
      return false;
    }

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return invoke("plugin:notification|request_permission").then(function (answer) {
        permission = answer === "granted" || answer === "denied" ? answer : "default";
        callHandler(callback, permission);
        return permission;
      }, function () {
        return permission;
      });
    }
  }
  Notification.maxActions = 2;

  try {
    Object.defineProperty(window, "Notification", {
      value: Notification, writable: true, configurable: true, enumerable: false
    });
  } catch (error) {
    window.Notification = Notification;
  }
})();
