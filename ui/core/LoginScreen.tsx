// The sign-in screen, loaded apart from the entry like every screen. Once its
// module is in, it renders directly: going through `lazy` would first commit
// the loading fallback, and React then holds the real screen back for a while
// after a fallback has shown.
import { lazy, type ComponentType } from 'react';

let loaded: ComponentType | undefined;

/** Loads the sign-in screen's module (once; later calls share the result). */
export function loadLoginScreen(): Promise<{ default: ComponentType }> {
  return import('../admin/signIn/Login').then((module) => {
    loaded = module.default;
    return module;
  });
}

const LazyLogin = lazy(loadLoginScreen);

export default function LoginScreen() {
  const Screen = loaded ?? LazyLogin;
  return <Screen />;
}
