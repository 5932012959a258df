export { loadMonaco } from './loadMonaco';
