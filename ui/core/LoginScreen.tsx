// The sign-in screen, which every signed-out start shows first. Unlike the other screens it is
// part of the entry: it is drawn in the first render, without a load of its own before it. On
// a two-core machine that load (and the requests for the toolkit parts split off with it) cost
// more than the few kilobytes a signed-in start now carries along; the toolkit parts themselves
// are the ones the routed screens need anyway.
export { default } from '../admin/signIn/Login';
