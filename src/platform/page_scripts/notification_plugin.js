// The notification plug-in's `Notification`: each notification's title and body go to the
// desktop through the plug-in's commands; the permission is the one the plug-in reports.
var bridge = window.__DUSKHAVEN_BRIDGE__;
if (!bridge || typeof bridge.invoke !== "function") return;
var invoke = bridge.invoke.bind(bridge);
var permission = "default";

function permissionFrom(answer) {
  if (answer === true || answer === "granted") return "granted";
  if (answer === false || answer === "denied") return "denied";
  return "default";
}

function Notification(title, options) {
  if (!(this instanceof Notification)) {
    throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
  }
  options = options || {};
  invoke("plugin:notification|notify", {
    options: { title: String(title), body: options.body === undefined ? "" : String(options.body) }
  });
}

Object.defineProperty(Notification, "permission", {
  get: function () { return permission; },
  configurable: true
});

Notification.requestPermission = function () {
  return invoke("plugin:notification|request_permission").then(function (answer) {
    permission = permissionFrom(answer);
    return permission;
  });
};

Object.defineProperty(window, "Notification", {
  value: Notification, writable: true, configurable: true, enumerable: false
});

invoke("plugin:notification|is_permission_granted").then(function (granted) {
  permission = permissionFrom(granted);
}, function () {});
