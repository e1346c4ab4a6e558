// Where the page runs. The bridge wrappers (`./bridge`) and the desktop sign-in (`./native-auth`)
// are imported on demand by path, so that a browser never loads them.
export * from './platform';
