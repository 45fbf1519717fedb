// Records what the content security policy lets this page do.
window.mainRan = true;
window.violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.violations.push(event.effectiveDirective);
});
const injected = document.createElement('script');
injected.textContent = 'window.injectedRan = true;';
document.head.appendChild(injected);
